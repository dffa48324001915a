import type { EventName } from '../bridge/contract';

// The back-end events the pages follow.
export const BackendEvent = {
  CONVERT_PROGRESS: 'convert:progress',
  CONVERT_FINISH: 'convert:finish',
  CUT_MOMENTS_PROGRESS: 'cut_moments:progress',
  CUT_MOMENTS_FINISH: 'cut_moments:finish',
  PREVIEW_FINISH: 'preview:finish',
} as const satisfies Record<string, EventName>;
export type BackendEvent = (typeof BackendEvent)[keyof typeof BackendEvent];
