import { useBackendEvent } from '../hooks/useBackendEvent';
import { useLatest } from '../hooks/useLatest';
import { analyticsClient, type AnalyticsClient } from './AnalyticsClient';
import { finishAnalyticsEvent, finishProperties, finishStatus, type FinishEventName } from './events';

/** Turns a finish event into its analytics event while the page is mounted, with the page's current values. */
export function useFinishAnalytics(finishEvent: FinishEventName, pageProperties: Record<string, unknown>, client: AnalyticsClient = analyticsClient): void {
  const latest = useLatest(pageProperties);
  useBackendEvent(finishEvent, (payload) => {
    const status = finishStatus(payload);
    const name = finishAnalyticsEvent(finishEvent, status);
    if (!name) return;
    void client.track(name, finishProperties(latest.current, payload, status));
  });
}
