import type { ConvertConfig, VideosStats } from '../../bridge/contract';
import type { OutputSettings } from '../../settings/settings';
import { outputConfig } from '../outputConfig';

export interface ConvertState {
  output: OutputSettings | null | undefined;
  videos: string[] | null;
  destination: string[] | null;
  removeOriginals: boolean;
}

export function buildConvertConfig(state: ConvertState): ConvertConfig {
  return {
    ...outputConfig(state.output, state.destination),
    source_videos: state.videos ?? [],
    remove_originals: state.removeOriginals,
  };
}

export type ConvertPageProperties = ConvertConfig & { stats: VideosStats | null };
