// The back-end events the pages follow.
export const BackendEvent = {
  CONVERT_PROGRESS: 'convert:progress',
  CONVERT_FINISH: 'convert:finish',
  CUT_MOMENTS_PROGRESS: 'cut_moments:progress',
  CUT_MOMENTS_FINISH: 'cut_moments:finish',
  PREVIEW_FINISH: 'preview:finish',
} as const;
export type BackendEvent = (typeof BackendEvent)[keyof typeof BackendEvent];

// The answer of `get_videos_stats`.
export interface VideosStats {
  files_count: number;
  total_bytes: number;
}
