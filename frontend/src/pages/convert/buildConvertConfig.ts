import type { VideosStats } from '../../hooks/backend';
import type { OutputSettings } from '../../settings/settings';
import { outputConfig, type OutputConfig } from '../outputConfig';

export interface ConvertState {
  output: OutputSettings | null | undefined;
  videos: string[] | null;
  destination: string[] | null;
  removeOriginals: boolean;
}

// Keys in the order the back end's record declares them.
export type ConvertConfig = OutputConfig & {
  source_videos: string[];
  remove_originals: boolean;
};

export function buildConvertConfig(state: ConvertState): ConvertConfig {
  return {
    ...outputConfig(state.output, state.destination),
    source_videos: state.videos ?? [],
    remove_originals: state.removeOriginals,
  };
}

export type ConvertPageProperties = ConvertConfig & { stats: VideosStats | null };
