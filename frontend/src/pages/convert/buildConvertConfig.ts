import type { VideosStats } from '../../hooks/backend';
import type { OutputSettings } from '../../settings/settings';

export interface ConvertState {
  output: OutputSettings | null | undefined;
  videos: string[] | null;
  destination: string[] | null;
  removeOriginals: boolean;
}

// Keys in the order the back end's record declares them.
export type ConvertConfig = {
  filename_pattern: string;
  format: string;
  destination_folder: string | null;
  source_videos: string[];
  remove_originals: boolean;
};

export function buildConvertConfig(state: ConvertState): ConvertConfig {
  return {
    filename_pattern: state.output?.filenamePattern || '',
    format: state.output?.format || '',
    destination_folder: state.destination?.[0] ?? null,
    source_videos: state.videos ?? [],
    remove_originals: state.removeOriginals,
  };
}

export type ConvertPageProperties = ConvertConfig & { stats: VideosStats | null };
