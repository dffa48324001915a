// The user's choices in "config.json": the four keys with their defaults,
// the start-up step that writes missing defaults, and the one store handle.
import { errorText, loadStore, type JsonValue, type StoreHandle } from '../bridge/ipc';
import type { StartupFailure } from '../startup/startupFailure';

export const SETTINGS_FILE = 'config.json';

export interface OutputSettings {
  format?: string;
  filenamePattern?: string;
}

export interface MomentLengthDefaults {
  before?: number;
  after?: number;
}

export interface AnalyticsSettings {
  deviceId?: string;
}

export interface SettingsRecords {
  'convert-migrate': OutputSettings;
  'cut-moments': OutputSettings;
  'default-moment-length': MomentLengthDefaults;
  analytics: AnalyticsSettings;
}

export type SettingKey = keyof SettingsRecords;

export type SettingsDefaults = ReadonlyArray<readonly [SettingKey, JsonValue]>;

export const DEVICE_ID_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';
export const DEVICE_ID_LENGTH = 21;

export function createDeviceId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(DEVICE_ID_LENGTH));
  let id = '';
  for (const byte of bytes) id += DEVICE_ID_ALPHABET[byte & 63];
  return id;
}

/** The stored device id, or null when `analytics` holds none. */
export function deviceIdOf(analytics: JsonValue | undefined): string | null {
  if (!analytics || typeof analytics !== 'object' || Array.isArray(analytics)) return null;
  const { deviceId } = analytics;
  return typeof deviceId === 'string' && deviceId !== '' ? deviceId : null;
}

export const NO_DEVICE_ID = '"analytics" holds no device id';

/** The defaults in the order they are applied; draws a fresh candidate device id. */
export function createSettingsDefaults(): SettingsDefaults {
  return [
    ['convert-migrate', { format: 'mp4', filenamePattern: '{original_name}' }],
    ['cut-moments', { format: 'mp4', filenamePattern: '{moment_number}-{moment_name}' }],
    ['default-moment-length', { before: 10, after: 10 }],
    ['analytics', { deviceId: createDeviceId() }],
  ];
}

let settingsStore: StoreHandle | null = null;
let opening: Promise<StoreHandle> | null = null;

/** Opens "config.json" once and keeps the handle for the rest of the run. */
export function loadSettingsStore(): Promise<StoreHandle> {
  if (settingsStore) return Promise.resolve(settingsStore);
  if (!opening) {
    opening = loadStore(SETTINGS_FILE).then(
      (handle) => {
        settingsStore = handle;
        return handle;
      },
      (error: unknown) => {
        opening = null;
        throw error;
      },
    );
  }
  return opening;
}

export const STORE_NOT_INITIALIZED = 'Store is not initialized. Initialize it in useApp() before rendering the app.';

export function requireSettingsStore(): StoreHandle {
  if (!settingsStore) throw new Error(STORE_NOT_INITIALIZED);
  return settingsStore;
}

export type SettingsStart = { store: StoreHandle } | { failure: StartupFailure };

/**
 * Writes every missing default, saving once when anything was added. A file
 * the start-up cannot go on with is left exactly as it was: nothing is saved
 * once a step failed, nor when "analytics" holds no device id (the analytics
 * step then says so), and a present key is never replaced.
 */
export async function applySettingsDefaults(defaults: SettingsDefaults): Promise<SettingsStart> {
  let store: StoreHandle;
  try {
    store = await loadSettingsStore();
  } catch (error) {
    // The program's refusal names the file.
    return { failure: { message: errorText(error) } };
  }
  try {
    let added = false;
    let usable = true;
    for (const [key, value] of defaults) {
      const stored = await store.get(key);
      if (stored.exists) {
        if (key === 'analytics' && deviceIdOf(stored.value) === null) usable = false;
        continue;
      }
      await store.set(key, value);
      added = true;
    }
    if (added && usable) await store.save();
    return { store };
  } catch (error) {
    return { failure: { message: errorText(error), file: SETTINGS_FILE } };
  }
}

// ---- in-memory announcements of changes ----

type SettingListener = (value: unknown) => void;
const settingListeners = new Map<string, Set<SettingListener>>();

export function addSettingListener(key: string, listener: SettingListener): () => void {
  let listeners = settingListeners.get(key);
  if (!listeners) {
    listeners = new Set();
    settingListeners.set(key, listeners);
  }
  listeners.add(listener);
  return () => {
    const current = settingListeners.get(key);
    if (!current) return;
    current.delete(listener);
    if (current.size === 0) settingListeners.delete(key);
  };
}

export function announceSetting(key: string, value: unknown): void {
  for (const listener of [...(settingListeners.get(key) ?? [])]) listener(value);
}

/** Keys that have at least one mounted user. */
export function listenedSettingKeys(): string[] {
  return [...settingListeners.keys()];
}

/** Forgets the store handle and listeners, as a new run would. */
export function resetSettingsState(): void {
  settingsStore = null;
  opening = null;
  settingListeners.clear();
}
