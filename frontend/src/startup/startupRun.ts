// The start-up steps (settings, analytics, self-update), run once per run
// however often the start-up gate mounts, with the splash's status message.
import { checkForUpdate, errorText, restartApp, type StoreHandle, type Update } from '../bridge/ipc';
import type { AnalyticsClient } from '../analytics/AnalyticsClient';
import { formatSize } from '../components/formatSize';
import { applySettingsDefaults, deviceIdOf, NO_DEVICE_ID, SETTINGS_FILE, type SettingsDefaults } from '../settings/settings';
import { announceStartupFailure, type StartupFailure } from './startupFailure';

export interface StatusMessage {
  message: string;
  /** The byte count the last download message showed. */
  meta?: number;
}

export const INITIALIZING = 'Initializing...';
export const MESSAGE_REFRESH_MS = 300;

export interface StartupDeps {
  analytics: AnalyticsClient;
  settingsDefaults: SettingsDefaults;
  now?: () => number;
}

export class StartupRun {
  status: StatusMessage = { message: '' };
  private readonly listeners = new Set<() => void>();
  private running: Promise<boolean> | null = null;
  private readonly deps: StartupDeps;

  constructor(deps: StartupDeps) {
    this.deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getStatus = (): StatusMessage => this.status;

  private show(status: StatusMessage): void {
    this.status = status;
    for (const listener of [...this.listeners]) listener();
  }

  /** Starts the steps on the first call; resolves true when every step succeeded. */
  start(): Promise<boolean> {
    if (!this.running) this.running = this.run();
    return this.running;
  }

  private async run(): Promise<boolean> {
    this.show({ message: INITIALIZING });
    const settings = await applySettingsDefaults(this.deps.settingsDefaults);
    if ('failure' in settings) {
      this.show({ message: await announceStartupFailure(settings.failure) });
      return false;
    }
    const analyticsFailure = await this.analyticsStep(settings.store);
    const failureText = analyticsFailure ? await announceStartupFailure(analyticsFailure) : null;
    if (failureText !== null) this.show({ message: failureText });
    // An update still installs, so that a release can mend what stopped this one.
    const updated = await this.updateStep();
    if (failureText !== null) {
      this.show({ message: failureText });
      return false;
    }
    return updated;
  }

  private async analyticsStep(store: StoreHandle): Promise<StartupFailure | null> {
    try {
      const stored = await store.get('analytics');
      const deviceId = deviceIdOf(stored.value);
      if (deviceId === null) return { message: NO_DEVICE_ID, file: SETTINGS_FILE };
      await this.deps.analytics.init(deviceId);
      return null;
    } catch (error) {
      return { message: `Analytics could not start: ${errorText(error)}` };
    }
  }

  private async updateStep(): Promise<boolean> {
    try {
      const update = await checkForUpdate();
      if (!update) return true;
      await this.install(update);
      await restartApp();
      return true;
    } catch (error) {
      const text = errorText(error);
      console.error(text);
      this.show({ message: `Something went wrong during update. Error: ${text}` });
      return false;
    }
  }

  private async install(update: Update): Promise<void> {
    const now = this.deps.now ?? (() => performance.now());
    const prefix = `Found update v${update.version}`;
    this.show({ message: `${prefix}! Updating...` });
    let downloaded = 0;
    let total = formatSize(0, true);
    let lastRefresh: number | null = null;
    const refresh = () => {
      const at = now();
      if (lastRefresh !== null && at - lastRefresh < MESSAGE_REFRESH_MS) return;
      lastRefresh = at;
      const shown = Math.max(this.status.meta ?? 0, downloaded);
      this.show({ message: `${prefix}! Updating: downloaded ${formatSize(shown, true)} from ${total}`, meta: shown });
    };
    await update.downloadAndInstall((event) => {
      switch (event.event) {
        case 'Started':
          total = formatSize(event.contentLength ?? 0, true);
          break;
        case 'Progress':
          downloaded += event.chunkLength;
          refresh();
          break;
        case 'Finished':
          break;
      }
    });
  }
}

let activeRun: StartupRun | null = null;

/** The run that `useApp` follows; set by the main module before the first render. */
export function setStartupRun(run: StartupRun): void {
  activeRun = run;
}

export function startupRun(): StartupRun {
  if (!activeRun) throw new Error('The start-up run was not set before rendering');
  return activeRun;
}
