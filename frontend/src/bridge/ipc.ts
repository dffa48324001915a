// The one module that talks to the desktop program's bridge
// (`window.__TORVEL_IPC__`, see docs/bridge.md). Everything else in the front
// end goes through the functions exported here, so every rejection reaching
// the rest of the code is a plain error text. Its commands and events are
// those of the contract (contract.ts).
import {
  type CommandAnswer,
  type CommandArgs,
  type CommandName,
  type DownloadEvent,
  type EventName,
  type EventPayload,
  type JsonValue,
  type OpenDialogOptions,
  type TokenName,
} from './contract';

export type { DialogFilter, DownloadEvent, JsonValue, OpenDialogOptions, TokenName } from './contract';

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

export interface BuildSettings {
  analyticsApiKey: string;
  authApiBaseUrl: string;
  authClientId: string;
  websiteBaseUrl: string;
}

/** What the program injects into its own pages. */
export interface TorvelIpc {
  invoke(cmd: string, args?: Record<string, unknown> | ArrayBuffer | ArrayBufferView): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn>;
  transformCallback(fn: (message: unknown) => void): number;
  convertFileSrc(path: string): Promise<string>;
  readonly buildSettings?: Partial<BuildSettings>;
}

declare global {
  interface Window {
    __TORVEL_IPC__?: TorvelIpc;
  }
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/**
 * Fails with a text: every call of the bridge and of the pages' stores
 * rejects with the program's text itself, never an Error around it.
 */
export function failWith(text: string): never {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- the texts are the rejection values callers compare and show
  throw text;
}

const NO_BRIDGE = 'The desktop bridge is not available';

function bridge(): TorvelIpc | undefined {
  return window.__TORVEL_IPC__;
}

/** The arguments of `cmd`: optional when it needs none. */
export type InvokeArgs<C extends CommandName> = NoArgsAllowed<CommandArgs<C>> extends true ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
type NoArgsAllowed<Args> = Record<string, never> extends Args ? true : false;

/** Calls a command; rejects with the program's error text. */
export async function invoke<C extends CommandName>(cmd: C, ...[args]: InvokeArgs<C>): Promise<CommandAnswer<C>> {
  const ipc = bridge();
  if (!ipc) failWith(NO_BRIDGE);
  try {
    // The program answers as the contract says.
    return (await ipc.invoke(cmd, args ?? {})) as CommandAnswer<C>;
  } catch (error) {
    failWith(errorText(error));
  }
}

/** Subscribes to a program event; resolves once the program has confirmed it. */
export async function listen<E extends EventName>(event: E, handler: (event: BridgeEvent<EventPayload<E>>) => void): Promise<UnlistenFn> {
  const ipc = bridge();
  if (!ipc) failWith(NO_BRIDGE);
  let unlisten: UnlistenFn;
  try {
    unlisten = await ipc.listen(event, handler as (event: BridgeEvent) => void);
  } catch (error) {
    failWith(errorText(error));
  }
  return async () => {
    try {
      await unlisten();
    } catch (error) {
      failWith(errorText(error));
    }
  };
}

/** The front end's settings fixed when the program was built. */
export function buildSettings(): BuildSettings {
  const given = bridge()?.buildSettings ?? {};
  const text = (value: unknown) => (typeof value === 'string' ? value : '');
  return {
    analyticsApiKey: text(given.analyticsApiKey),
    authApiBaseUrl: text(given.authApiBaseUrl),
    authClientId: text(given.authClientId),
    websiteBaseUrl: text(given.websiteBaseUrl),
  };
}

// ---- settings store files ----

export interface StoredValue {
  value: JsonValue | undefined;
  /** false when the key is absent; a stored null exists. */
  exists: boolean;
}

export interface StoreHandle {
  readonly path: string;
  readonly rid: number;
  get(key: string): Promise<StoredValue>;
  set(key: string, value: JsonValue): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
}

/** Opens a store file in the configuration folder (a missing file is an empty store). */
export async function loadStore(path: string): Promise<StoreHandle> {
  const rid = await invoke('plugin:store|load', { path });
  return {
    path,
    rid,
    async get(key) {
      const answer = await invoke('plugin:store|get', { rid, key });
      const exists = Array.isArray(answer) && answer[1] === true;
      return { value: exists ? answer[0] : undefined, exists };
    },
    async set(key, value) {
      await invoke('plugin:store|set', { rid, key, value });
    },
    async delete(key) {
      return (await invoke('plugin:store|delete', { rid, key })) === true;
    },
    async save() {
      await invoke('plugin:store|save', { rid });
    },
  };
}

// ---- dialogs ----

/** null when cancelled, a path, or a list of paths when `multiple`. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

// ---- application, window, browser ----

export function appVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}

export async function focusWindow(): Promise<void> {
  await invoke('plugin:window|set_focus');
}

/** Starts the program again; settles only when that fails. */
export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

export const DEEP_LINK_EVENT = 'deep-link://new-url' satisfies EventName;

/** The link the program was started with, as a list of one URL, or null. */
export function currentDeepLink(): Promise<string[] | null> {
  return invoke('plugin:deep-link|get_current');
}

// ---- protected token storage ----

export const tokenStore = {
  async get(name: TokenName): Promise<string | null> {
    const value = await invoke('plugin:token-store|get', { name });
    return typeof value === 'string' ? value : null;
  },
  async set(name: TokenName, value: string): Promise<void> {
    await invoke('plugin:token-store|set', { name, value });
  },
  async delete(name: TokenName): Promise<void> {
    await invoke('plugin:token-store|delete', { name });
  },
};

// ---- start-up failures ----

/**
 * Tells the program why the start-up cannot go on; it writes the text to
 * standard error and answers it. With `file` (a store file name) the text
 * names that file's path.
 */
export function reportStartupFailure(message: string, file?: string): Promise<string> {
  return invoke('plugin:startup|report_failure', file === undefined ? { message } : { message, file });
}

// ---- updater ----

export interface Update {
  version: string;
  currentVersion: string;
  notes: string | null;
  pubDate: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

function toDownloadEvent(message: unknown): DownloadEvent | null {
  let value = message;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  switch (record.event) {
    case 'Started':
      return { event: 'Started', contentLength: typeof record.contentLength === 'number' ? record.contentLength : null };
    case 'Progress':
      return { event: 'Progress', chunkLength: typeof record.chunkLength === 'number' ? record.chunkLength : 0 };
    case 'Finished':
      return { event: 'Finished' };
    default:
      return null;
  }
}

/** Asks the program whether a newer release exists. */
export async function checkForUpdate(): Promise<Update | null> {
  const record = await invoke('plugin:updater|check');
  if (!record) return null;
  return {
    version: record.version,
    currentVersion: record.currentVersion ?? '',
    notes: record.notes ?? null,
    pubDate: record.pubDate ?? null,
    async downloadAndInstall(onEvent) {
      const ipc = bridge();
      if (!ipc) failWith(NO_BRIDGE);
      const callback = ipc.transformCallback((message) => {
        const event = toDownloadEvent(message);
        if (event) onEvent(event);
      });
      await invoke('plugin:updater|download_and_install', { rid: record.rid, onEvent: callback });
    },
  };
}

// ---- local files ----

/** The loopback URL that plays a preview file; new every run, never store it. */
export async function convertFileSrc(path: string): Promise<string> {
  const ipc = bridge();
  if (!ipc) failWith(NO_BRIDGE);
  try {
    return await ipc.convertFileSrc(path);
  } catch (error) {
    failWith(errorText(error));
  }
}
