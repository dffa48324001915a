// Usage events through the analytics library: started once per run with the
// stored device id, inert before that, and not started at all in a build
// without a project key.
import { createInstance, Types } from '@amplitude/analytics-browser';
import { appVersion, buildSettings, errorText } from '../bridge/ipc';

export const DEFAULT_PROPERTIES_PLUGIN = 'default-event-properties';
export const TRACK_BEFORE_INIT = 'You are trying to track event before Amplitude init!';

type Library = ReturnType<typeof createInstance>;

export class AnalyticsClient {
  initialized = false;
  private library: Library | null = null;
  private readonly apiKey: () => string;

  constructor(apiKey: () => string = () => buildSettings().analyticsApiKey) {
    this.apiKey = apiKey;
  }

  async init(deviceId: string): Promise<void> {
    if (this.initialized) return;
    const key = this.apiKey();
    if (!key) {
      // A build without analytics: the library is never started.
      await appVersion();
      this.initialized = true;
      return;
    }
    const library = createInstance();
    // Not awaited: the library's promises settle on delivery.
    void library.init(key, undefined, {
      serverZone: 'EU',
      autocapture: { sessions: true, attribution: true, networkTracking: true, frustrationInteractions: true },
      deviceId,
      logLevel: Types.LogLevel.Error,
      // A remote configuration would change the capture set at run time.
      remoteConfig: { fetchRemoteConfig: false },
    });
    const version = await appVersion();
    void library.add({
      name: DEFAULT_PROPERTIES_PLUGIN,
      type: 'enrichment',
      execute: (event) => {
        event.event_properties = { ...event.event_properties, env: 'production', app_version: version };
        return Promise.resolve(event);
      },
    });
    this.library = library;
    this.initialized = true;
  }

  /** Hands an event to the library; never waits for its delivery. */
  track(name: string, properties: Record<string, unknown>): Promise<void> {
    if (!this.initialized) {
      console.error(TRACK_BEFORE_INIT);
    } else if (this.library) {
      try {
        void this.library.track(name, properties);
      } catch (error) {
        console.error(errorText(error));
      }
    }
    return Promise.resolve();
  }
}

/** The one client of this run. */
export const analyticsClient = new AnalyticsClient();
