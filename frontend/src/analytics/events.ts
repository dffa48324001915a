// The program's own analytics events, and the finish status mapping.
import type { EventName, FinishPayload } from '../bridge/contract';

export const AnalyticsEvent = {
  CUT_MOMENTS_PROCESS_BEGIN: 'cut_moments:process_begin',
  CUT_MOMENTS_PROCESS_SUCCESSFULLY_FINISHED: 'cut_moments:process_successfully_finished',
  CUT_MOMENTS_PROCESS_FINISHED_BY_USER: 'cut_moments:process_cancel_by_user',
  CUT_MOMENTS_PROCESS_FINISHED_BY_ERROR: 'cut_moments:process_finished_by_error',
  CUT_MOMENTS_PREVIEW_SUCCESSFULLY_FINISHED: 'cut_moments_preview:successfully_finished',
  CUT_MOMENTS_PREVIEW_FINISHED_BY_ERROR: 'cut_moments_preview:finished_by_error',
  CONVERT_PROCESS_SUCCESSFULLY_FINISHED: 'convert:process_successfully_finished',
  CONVERT_PROCESS_FINISHED_BY_USER: 'convert:process_cancel_by_user',
  CONVERT_PROCESS_FINISHED_BY_ERROR: 'convert:process_finished_by_error',
} as const;

export type AnalyticsEventName = (typeof AnalyticsEvent)[keyof typeof AnalyticsEvent];

export type FinishEventName = Extract<EventName, 'convert:finish' | 'cut_moments:finish' | 'preview:finish'>;

export type FinishStatus = 'success' | 'cancelled' | 'error';

export function finishStatus(payload: Pick<FinishPayload, 'ok' | 'cancelled'>): FinishStatus {
  if (payload.ok) return 'success';
  if (payload.cancelled) return 'cancelled';
  return 'error';
}

const FINISH_EVENTS: Record<FinishEventName, Partial<Record<FinishStatus, AnalyticsEventName>>> = {
  'cut_moments:finish': {
    success: AnalyticsEvent.CUT_MOMENTS_PROCESS_SUCCESSFULLY_FINISHED,
    cancelled: AnalyticsEvent.CUT_MOMENTS_PROCESS_FINISHED_BY_USER,
    error: AnalyticsEvent.CUT_MOMENTS_PROCESS_FINISHED_BY_ERROR,
  },
  'preview:finish': {
    success: AnalyticsEvent.CUT_MOMENTS_PREVIEW_SUCCESSFULLY_FINISHED,
    error: AnalyticsEvent.CUT_MOMENTS_PREVIEW_FINISHED_BY_ERROR,
  },
  'convert:finish': {
    success: AnalyticsEvent.CONVERT_PROCESS_SUCCESSFULLY_FINISHED,
    cancelled: AnalyticsEvent.CONVERT_PROCESS_FINISHED_BY_USER,
    error: AnalyticsEvent.CONVERT_PROCESS_FINISHED_BY_ERROR,
  },
};

export function finishAnalyticsEvent(finishEvent: FinishEventName, status: FinishStatus): AnalyticsEventName | undefined {
  return FINISH_EVENTS[finishEvent][status];
}

/** The page's properties, then the finish payload's, then `error` for a failure. */
export function finishProperties(pageProperties: Record<string, unknown>, payload: FinishPayload, status: FinishStatus): Record<string, unknown> {
  const properties: Record<string, unknown> = { ...pageProperties, elapsed_ms: payload.elapsed_ms };
  if (payload.job_id !== undefined) properties.job_id = payload.job_id;
  properties.status = status;
  if (status === 'error') properties.error = payload.error;
  return properties;
}
