// An in-memory stand-in for the desktop program's bridge that answers as
// docs/bridge.md says: the window's grant, store files with absent vs null,
// event wrappers, deep links, the token store and the updater's messages.
// Tests script what the program would do and read back what the page asked.
// Its commands, their answers and its events are those of the contract.
import permissions from '../../../config/window_permissions.json';
import {
  commandKind,
  type CommandAnswer,
  type CommandArgs,
  type CommandName,
  type DownloadEvent,
  type EventName,
  type EventPayload,
  type JsonValue,
  type PlatformCommandName,
} from '../bridge/contract';
import type { BridgeEvent, BuildSettings, TorvelIpc, UnlistenFn } from '../bridge/ipc';

// What the page sent: anything, whatever the contract says.
type Args = Record<string, unknown>;
type Answer<C extends CommandName> = CommandAnswer<C> | Promise<CommandAnswer<C>>;
/** A scripted answer of `C`. */
export type Handler<C extends CommandName> = (args: CommandArgs<C>) => Answer<C>;
type Platform = { [C in PlatformCommandName]: (cmd: C, args: Args) => Answer<C> };

/** A payload as a test sends it: members may be left out or null, to see how the page copes. */
export type SentPayload<T> = T extends unknown[] ? T : { [K in keyof T]?: T[K] | null };

export interface FakeUpdate {
  version: string;
  currentVersion?: string;
  notes?: string | null;
  /** "Started"'s contentLength; null or undefined sends none. */
  contentLength?: number | null;
  /** One "Progress" message per entry. */
  chunks?: number[];
  /** Rejects download_and_install with this text after the messages. */
  failWith?: string;
  /** Waits for this promise before each message, to interleave with timers. */
  pace?: () => Promise<void>;
}

/** The window's grant as command keys, as the packaged permissions give it. */
export function grantedKeys(): Set<string> {
  const keys = new Set<string>();
  const sections = [permissions.allow, permissions.additions] as Record<string, string[]>[];
  for (const section of sections) {
    for (const [module, commands] of Object.entries(section)) {
      for (const command of commands) keys.add(`plugin:${module}|${command}`);
    }
  }
  return keys;
}

const clone = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

export class FakeBridge {
  /** Every call the page made, in order, with its arguments as sent. */
  readonly calls: { cmd: string; args: Args }[] = [];
  /** Store files as they are on disk: name -> JSON value (normally an object). */
  readonly files = new Map<string, JsonValue>();
  /** Values of the protected token store. */
  readonly tokens = new Map<string, string>();
  /** Addresses the page asked the system to open, in order. */
  readonly openedUrls: string[] = [];
  /** Options of every file dialog the page opened. */
  readonly dialogCalls: Args[] = [];
  /** Answers of the next file dialogs, first first; an empty list answers null (cancelled). */
  readonly dialogAnswers: (string | string[] | null)[] = [];
  /** Lines the program wrote to standard error. */
  readonly stderr: string[] = [];
  /** The program's config folder, as store file paths are named in its texts. */
  configFolder = '/home/user/.config/com.nordekt.torvel';
  /** Messages the updater sent to the page's callback. */
  readonly updateMessages: unknown[] = [];
  version = '1.4.1';
  currentLink: string[] | null = null;
  update: FakeUpdate | null = null;
  /** The keyring's answer when it cannot be reached; null while it works. */
  keyringError: string | null = null;
  /** Rejects plugin:process|restart with this text; null simulates a restart that never returns. */
  restartError: string | null = null;
  focusCount = 0;
  restartCount = 0;
  settings: BuildSettings = {
    analyticsApiKey: '',
    authApiBaseUrl: 'https://id.test',
    authClientId: 'client_01ARZ3NDEKTSV4RRFFQ69G5FAV',
    websiteBaseUrl: 'https://site.test',
  };

  private readonly granted = grantedKeys();
  private readonly handlers = new Map<string, (args: Args) => unknown>();
  private readonly failures = new Map<string, string[]>();
  private readonly stores = new Map<number, { path: string; data: Map<string, JsonValue> }>();
  private readonly callbacks = new Map<number, (message: unknown) => void>();
  private readonly listeners = new Map<number, { event: string; handlerId: number }>();
  private nextRid = 1;
  private nextCallback = 1;
  private nextEventId = 1;
  private updateRid = 0;

  /** Makes this fake the page's bridge. */
  install(): this {
    // Read when asked: a test changes the settings after installing.
    const settings = () => this.settings;
    const ipc: TorvelIpc = {
      invoke: (cmd, args) => this.invoke(cmd, (args ?? {}) as Args),
      listen: (event, handler) => this.listen(event, handler),
      transformCallback: (fn) => this.transformCallback(fn),
      convertFileSrc: (path) => this.invoke('plugin:local-file|url', { path }) as Promise<string>,
      get buildSettings() {
        return settings();
      },
    };
    Object.defineProperty(window, '__TORVEL_IPC__', { value: Object.freeze(ipc), configurable: true, writable: false });
    return this;
  }

  uninstall(): void {
    delete (window as { __TORVEL_IPC__?: TorvelIpc }).__TORVEL_IPC__;
  }

  /** Answers `cmd` (a back-end command, or a platform command to override) with `fn`. */
  handle<C extends CommandName>(cmd: C, fn: Handler<C>): this {
    this.handlers.set(cmd, fn as (args: Args) => unknown);
    return this;
  }

  /** The next `times` calls of `cmd` reject with `text`. */
  failNext(cmd: CommandName, text: string, times = 1): this {
    const queue = this.failures.get(cmd) ?? [];
    for (let i = 0; i < times; i++) queue.push(text);
    this.failures.set(cmd, queue);
    return this;
  }

  /** Takes `key` out of the window's grant: calls reject as the access check does. */
  deny(key: PlatformCommandName): this {
    this.granted.delete(key);
    return this;
  }

  /** Sends a program event to every confirmed subscription of `event`; returns how many got it. */
  emit<E extends EventName>(event: E, payload: SentPayload<EventPayload<E>>): number {
    return this.deliver(event, payload);
  }

  // The page may emit events of its own naming as well.
  private deliver(event: string, payload: unknown): number {
    let delivered = 0;
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event !== event) continue;
      const handler = this.callbacks.get(listener.handlerId);
      if (!handler) continue;
      delivered++;
      handler({ event, id, payload: clone(payload) } satisfies BridgeEvent);
    }
    return delivered;
  }

  /** Calls the page's callback kept under `id` (see transformCallback). */
  sendToCallback(id: number, message: unknown): void {
    this.callbacks.get(id)?.(message);
  }

  /** Confirmed subscriptions of `event`. */
  listenerCount(event: EventName): number {
    return [...this.listeners.values()].filter((listener) => listener.event === event).length;
  }

  /** The arguments as sent, typed as the contract says they should be. */
  callsOf<C extends CommandName>(cmd: C): CommandArgs<C>[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args as CommandArgs<C>);
  }

  /** The saved file as an object (undefined when it was never written). */
  file(path: string): Record<string, JsonValue> | undefined {
    const value = this.files.get(path);
    return value && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
  }

  private transformCallback(fn: (message: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  private async listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn> {
    const handlerId = this.transformCallback(handler as (message: unknown) => void);
    let eventId: number;
    try {
      eventId = (await this.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId })) as number;
    } catch (error) {
      this.callbacks.delete(handlerId);
      throw error;
    }
    return async () => {
      this.callbacks.delete(handlerId);
      await this.invoke('plugin:event|unlisten', { event, eventId });
    };
  }

  private async invoke(cmd: string, args: Args): Promise<unknown> {
    this.calls.push({ cmd, args: clone(args) });
    // Answers come later, as the real bridge's do.
    await Promise.resolve();
    const failure = this.failures.get(cmd)?.shift();
    if (failure !== undefined) throw failure;
    const handler = this.handlers.get(cmd);
    const kind = commandKind(cmd);
    if (cmd.startsWith('plugin:')) {
      if (!this.granted.has(cmd)) throw `Command ${cmd} not allowed by ACL`;
      if (handler) return clone(await handler(args));
      // Granted, but not offered by the program.
      if (kind !== 'platform') throw `Command ${cmd} not found`;
      return clone(await this.platformCommand(cmd as PlatformCommandName, args));
    }
    if (handler) return clone(await handler(args));
    if (kind === 'job') throw `the test scripted no answer for ${cmd}`;
    throw `Command ${cmd} not found`;
  }

  private platformCommand<C extends PlatformCommandName>(cmd: C, args: Args): Answer<C> {
    return (this.platform[cmd] as Platform[C])(cmd, args);
  }

  private required<T>(cmd: string, args: Args, key: string): T {
    if (!(key in args) || args[key] === undefined) {
      throw `invalid args \`${key}\` for command \`${cmd.split('|')[1]}\`: command ${cmd.split('|')[1]} missing required key ${key}`;
    }
    return args[key] as T;
  }

  private store(cmd: string, args: Args) {
    const rid = this.required<number>(cmd, args, 'rid');
    const store = this.stores.get(rid);
    if (!store) throw `store ${rid} is not open`;
    return store;
  }

  private readFile(path: string): Map<string, JsonValue> {
    if (!this.files.has(path)) return new Map();
    const value = this.files.get(path);
    if (!value || typeof value !== 'object' || Array.isArray(value)) {
      throw `store file ${this.configFolder}/${path} does not hold a JSON object`;
    }
    return new Map(Object.entries(clone(value)));
  }

  private keyring(): void {
    if (this.keyringError !== null) throw this.keyringError;
  }

  // The program's answers, one per platform command of the contract.
  private readonly platform: Platform = {
    'plugin:store|load': (cmd, args) => {
      const path = this.required<string>(cmd, args, 'path');
      for (const [rid, store] of this.stores) if (store.path === path) return rid;
      const data = this.readFile(path);
      const rid = this.nextRid++;
      this.stores.set(rid, { path, data });
      return rid;
    },
    'plugin:store|get_store': (cmd, args) => {
      const path = this.required<string>(cmd, args, 'path');
      for (const [rid, store] of this.stores) if (store.path === path) return rid;
      return null;
    },
    'plugin:store|get': (cmd, args) => {
      const store = this.store(cmd, args);
      const key = this.required<string>(cmd, args, 'key');
      return store.data.has(key) ? [store.data.get(key) ?? null, true] : [null, false];
    },
    'plugin:store|set': (cmd, args) => {
      const store = this.store(cmd, args);
      store.data.set(this.required<string>(cmd, args, 'key'), clone(this.required<JsonValue>(cmd, args, 'value')));
      return null;
    },
    'plugin:store|delete': (cmd, args) => this.store(cmd, args).data.delete(this.required<string>(cmd, args, 'key')),
    'plugin:store|has': (cmd, args) => this.store(cmd, args).data.has(this.required<string>(cmd, args, 'key')),
    'plugin:store|keys': (cmd, args) => [...this.store(cmd, args).data.keys()],
    'plugin:store|values': (cmd, args) => [...this.store(cmd, args).data.values()],
    'plugin:store|entries': (cmd, args) => [...this.store(cmd, args).data.entries()],
    'plugin:store|length': (cmd, args) => this.store(cmd, args).data.size,
    'plugin:store|clear': (cmd, args) => {
      this.store(cmd, args).data.clear();
      return null;
    },
    'plugin:store|reset': (cmd, args) => {
      this.store(cmd, args).data.clear();
      return null;
    },
    'plugin:store|reload': (cmd, args) => {
      const store = this.store(cmd, args);
      store.data = this.readFile(store.path);
      return null;
    },
    'plugin:store|save': (cmd, args) => {
      const store = this.store(cmd, args);
      this.files.set(store.path, Object.fromEntries(clone([...store.data.entries()])));
      return null;
    },
    'plugin:event|listen': (cmd, args) => {
      const event = this.required<string>(cmd, args, 'event');
      const handlerId = this.required<number>(cmd, args, 'handler');
      const id = this.nextEventId++;
      this.listeners.set(id, { event, handlerId });
      return id;
    },
    'plugin:event|unlisten': (cmd, args) => {
      this.listeners.delete(this.required<number>(cmd, args, 'eventId'));
      return null;
    },
    'plugin:event|emit': (cmd, args) => this.emitFromPage(cmd, args),
    'plugin:event|emit_to': (cmd, args) => this.emitFromPage(cmd, args),
    'plugin:dialog|open': (_cmd, args) => {
      this.dialogCalls.push(clone((args.options ?? {}) as Args));
      return this.dialogAnswers.length > 0 ? (this.dialogAnswers.shift() ?? null) : null;
    },
    'plugin:app|version': () => this.version,
    'plugin:app|name': () => 'Torvel',
    'plugin:app|identifier': () => 'com.nordekt.torvel',
    'plugin:shell|open': (cmd, args) => {
      const path = this.required<string>(cmd, args, 'path');
      if (!/^((mailto:\w+)|(tel:\w+)|(https?:\/\/\w+)).+/.test(path)) throw `Scope not allowed: ${path}`;
      this.openedUrls.push(path);
      return null;
    },
    'plugin:opener|open_url': (cmd, args) => {
      const url = this.required<string>(cmd, args, 'url');
      if (!/^(mailto:|tel:|http:\/\/|https:\/\/)/.test(url)) throw `Not allowed to open url ${url}`;
      this.openedUrls.push(url);
      return null;
    },
    'plugin:window|set_focus': () => {
      this.focusCount++;
      return null;
    },
    'plugin:process|restart': () => {
      this.restartCount++;
      return this.neverReturns();
    },
    'plugin:process|exit': () => this.neverReturns(),
    'plugin:deep-link|get_current': () => this.currentLink,
    'plugin:token-store|get': (cmd, args) => {
      this.keyring();
      return this.tokens.get(this.required<string>(cmd, args, 'name')) ?? null;
    },
    'plugin:token-store|set': (cmd, args) => {
      this.keyring();
      this.tokens.set(this.required<string>(cmd, args, 'name'), String(this.required<string>(cmd, args, 'value')));
      return null;
    },
    'plugin:token-store|delete': (cmd, args) => {
      this.keyring();
      this.tokens.delete(this.required<string>(cmd, args, 'name'));
      return null;
    },
    'plugin:local-file|url': (cmd, args) => `http://127.0.0.1:40000/token/${encodeURIComponent(this.required<string>(cmd, args, 'path'))}`,
    'plugin:updater|check': () => {
      if (!this.update) return null;
      this.updateRid = this.nextRid++;
      return {
        currentVersion: this.update.currentVersion ?? this.version,
        notes: this.update.notes ?? null,
        pubDate: null,
        rid: this.updateRid,
        version: this.update.version,
      };
    },
    'plugin:updater|download_and_install': (cmd, args) => this.downloadAndInstall(cmd, args),
    'plugin:startup|report_failure': (cmd, args) => {
      const message = this.required<string>(cmd, args, 'message');
      const text = typeof args.file === 'string' ? `store file ${this.configFolder}/${args.file}: ${message}` : message;
      this.stderr.push(`error: ${text}`);
      return text;
    },
  };

  private emitFromPage(cmd: string, args: Args): null {
    const event = this.required<string>(cmd, args, 'event');
    this.deliver(event, args.payload ?? null);
    return null;
  }

  // A restart or exit that worked never answers.
  private neverReturns(): Promise<never> {
    if (this.restartError !== null) throw this.restartError;
    return new Promise(() => {});
  }

  private async downloadAndInstall(cmd: string, args: Args): Promise<null> {
    const rid = this.required<number>(cmd, args, 'rid');
    const callbackId = this.required<number>(cmd, args, 'onEvent');
    const update = this.update;
    if (!update || rid !== this.updateRid) throw `update ${rid} is not known`;
    const callback = this.callbacks.get(callbackId);
    const send = async (message: DownloadEvent) => {
      if (update.pace) await update.pace();
      this.updateMessages.push(message);
      // The host hands messages over as JSON values.
      callback?.(clone(message));
    };
    await send({ contentLength: update.contentLength ?? null, event: 'Started' });
    for (const chunkLength of update.chunks ?? []) await send({ chunkLength, event: 'Progress' });
    if (update.failWith !== undefined) throw update.failWith;
    await send({ event: 'Finished' });
    this.updateRid = 0;
    return null;
  }
}

/** A fresh fake, installed as the page's bridge. */
export function installFakeBridge(): FakeBridge {
  return new FakeBridge().install();
}
