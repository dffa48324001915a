import type { OutputConfig } from '../bridge/contract';
import type { OutputSettings } from '../settings/settings';

// The part of a job's config that both pages take from their stored output
// settings and their destination folder.

export function outputConfig(output: OutputSettings | null | undefined, destination: string[] | null): OutputConfig {
  return {
    filename_pattern: output?.filenamePattern || '',
    format: output?.format || '',
    destination_folder: destination?.[0] ?? null,
  };
}
