// Everything the page and the program say to each other through the bridge:
// each command with its arguments and answer, each event with its payload.
// The lists below are values too: the fake bridge answers from them, and a
// test compares them with what the program's build offers, grants and emits.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// ---- the shapes that cross ----

/** The answer of `get_videos_stats`. */
export interface VideosStats {
  files_count: number;
  total_bytes: number;
}

/** The part of both jobs' config taken from the output settings, keys in the back end's order. */
export type OutputConfig = {
  filename_pattern: string;
  format: string;
  destination_folder: string | null;
};

/** The "config" of `convert_and_move`; keys in the order the back end's record declares them. */
export type ConvertConfig = OutputConfig & {
  source_videos: string[];
  remove_originals: boolean;
};

/** One moment to cut: a point in a video with the whole seconds kept before and after it. */
export type MomentRecord = {
  video: string;
  value: number;
  before: number;
  after: number;
  name: string;
};

/** The "config" of `cut_moments`; keys in the order the back end's record declares them. */
export type CutMomentsConfig = OutputConfig & {
  moments: MomentRecord[];
};

/** A job's progress; its last one has `done`, and `cancelled` when it was cancelled. */
export interface JobProgress {
  job_id: string;
  /** null when the tool's figures give none. */
  percentage: number | null;
  done?: true;
  cancelled?: true;
}

/** A conversion also names the file it is at (not in its last one). */
export interface ConvertProgress extends JobProgress {
  file_index?: number;
  files_total?: number;
  filename?: string;
  file_kbps?: number | null;
  file_bytes?: number;
  file_out_time_us?: number | null;
}

/** How a job or a preview ended. */
export interface FinishPayload {
  ok: boolean;
  cancelled: boolean;
  elapsed_ms: number;
  /** The preview has none. */
  job_id?: string;
  path?: string;
  error?: string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  canCreateDirectories?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type TokenName = 'access_token' | 'refresh_token';

/** The answer of `plugin:updater|check` when a newer release exists. */
export interface UpdateRecord {
  currentVersion: string;
  notes: string | null;
  pubDate: string | null;
  rid: number;
  version: string;
}

/**
 * The messages `plugin:updater|download_and_install` sends to its `onEvent`
 * callback (a number from `transformCallback`), not through events.
 */
export type DownloadEvent = { event: 'Started'; contentLength?: number | null } | { event: 'Progress'; chunkLength: number } | { event: 'Finished' };

// ---- commands ----

/** A command that takes no arguments. */
export type NoArgs = Record<string, never>;

/**
 * `job`: one of the program's own commands (no access check); `platform`: a
 * "plugin:<module>|<command>" key that must be in the window's grant.
 */
export type CommandKind = 'job' | 'platform';

interface Command<Kind extends CommandKind, Args, Answer> {
  readonly kind: Kind;
  /** Types only; never set. */
  readonly types?: { args: Args; answer: Answer };
}

const job = <Args, Answer>(): Command<'job', Args, Answer> => ({ kind: 'job' });
const platform = <Args, Answer>(): Command<'platform', Args, Answer> => ({ kind: 'platform' });

type StoreArgs = { rid: number };
type StoreKeyArgs = { rid: number; key: string };

export const COMMANDS = {
  get_videos_stats: job<{ videos?: string[] }, VideosStats | null>(),
  /** Answers the job id once the whole job has ended. */
  convert_and_move: job<{ config: ConvertConfig }, string>(),
  cancel_convert: job<{ jobId: string }, null>(),
  cut_moments: job<{ config: CutMomentsConfig }, string>(),
  cancel_cut_moments: job<{ jobId: string }, null>(),
  /** Answers the preview file's path. */
  prepare_preview: job<{ inputPath: string }, string>(),

  /** `path` is relative to the config folder; answers the store's rid. */
  'plugin:store|load': platform<{ path: string; options?: JsonValue }, number>(),
  'plugin:store|get_store': platform<{ path: string }, number | null>(),
  /** `[null, false]` when absent, `[null, true]` for a stored null. */
  'plugin:store|get': platform<StoreKeyArgs, [JsonValue, boolean]>(),
  'plugin:store|set': platform<StoreKeyArgs & { value: JsonValue }, null>(),
  'plugin:store|delete': platform<StoreKeyArgs, boolean>(),
  'plugin:store|has': platform<StoreKeyArgs, boolean>(),
  'plugin:store|keys': platform<StoreArgs, string[]>(),
  'plugin:store|values': platform<StoreArgs, JsonValue[]>(),
  'plugin:store|entries': platform<StoreArgs, [string, JsonValue][]>(),
  'plugin:store|length': platform<StoreArgs, number>(),
  'plugin:store|clear': platform<StoreArgs, null>(),
  'plugin:store|reset': platform<StoreArgs, null>(),
  'plugin:store|reload': platform<StoreArgs, null>(),
  'plugin:store|save': platform<StoreArgs, null>(),

  /** `handler` is a callback number; answers the event id. `listen` below calls it. */
  'plugin:event|listen': platform<{ event: string; handler: number; target?: JsonValue }, number>(),
  'plugin:event|unlisten': platform<{ event: string; eventId: number }, null>(),
  'plugin:event|emit': platform<{ event: string; payload?: JsonValue }, null>(),
  'plugin:event|emit_to': platform<{ event: string; payload?: JsonValue }, null>(),

  /** null when cancelled, a path, or a list of paths when `multiple`. */
  'plugin:dialog|open': platform<{ options?: OpenDialogOptions }, string | string[] | null>(),

  'plugin:app|version': platform<NoArgs, string>(),
  'plugin:app|name': platform<NoArgs, string>(),
  'plugin:app|identifier': platform<NoArgs, string>(),

  'plugin:shell|open': platform<{ path: string }, null>(),
  'plugin:opener|open_url': platform<{ url: string }, null>(),
  'plugin:window|set_focus': platform<NoArgs, null>(),
  /** Never answers unless it fails. */
  'plugin:process|restart': platform<NoArgs, never>(),
  'plugin:process|exit': platform<{ code?: number }, never>(),

  /** The link the program was started with, as a list of one URL, or null. */
  'plugin:deep-link|get_current': platform<NoArgs, string[] | null>(),

  'plugin:token-store|get': platform<{ name: TokenName }, string | null>(),
  'plugin:token-store|set': platform<{ name: TokenName; value: string }, null>(),
  'plugin:token-store|delete': platform<{ name: TokenName }, null>(),

  /** The URL that plays the file, as `convertFileSrc` gives it. */
  'plugin:local-file|url': platform<{ path: string }, string>(),

  /** Answers the text written to standard error (with `file`, naming its path). */
  'plugin:startup|report_failure': platform<{ message: string; file?: string }, string>(),

  'plugin:updater|check': platform<NoArgs, UpdateRecord | null>(),
  /** `onEvent` receives the DownloadEvent messages; answers once the new executable is in place. */
  'plugin:updater|download_and_install': platform<{ rid: number; onEvent: number }, null>(),
} as const satisfies Record<string, Command<CommandKind, unknown, unknown>>;

export type CommandName = keyof typeof COMMANDS;
type Types<C extends CommandName> = NonNullable<(typeof COMMANDS)[C]['types']>;
export type CommandArgs<C extends CommandName> = Types<C>['args'];
export type CommandAnswer<C extends CommandName> = Types<C>['answer'];

type NamesOfKind<Kind extends CommandKind> = { [C in CommandName]: (typeof COMMANDS)[C]['kind'] extends Kind ? C : never }[CommandName];
export type JobCommandName = NamesOfKind<'job'>;
export type PlatformCommandName = NamesOfKind<'platform'>;

export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];

export function commandKind(name: string): CommandKind | undefined {
  return Object.hasOwn(COMMANDS, name) ? COMMANDS[name as CommandName].kind : undefined;
}

// ---- events ----

interface Event<Payload> {
  /** Types only; never set. */
  readonly types?: { payload: Payload };
}

const event = <Payload>(): Event<Payload> => ({});

export const EVENTS = {
  'convert:progress': event<ConvertProgress>(),
  'convert:finish': event<FinishPayload>(),
  'cut_moments:progress': event<JobProgress>(),
  'cut_moments:finish': event<FinishPayload>(),
  /** Every outcome of a preview past its first checks. */
  'preview:finish': event<FinishPayload>(),
  /** A link a second launch handed over, as a list of one URL, its scheme in lower case. */
  'deep-link://new-url': event<string[]>(),
} as const satisfies Record<string, Event<unknown>>;

export type EventName = keyof typeof EVENTS;
export type EventPayload<E extends EventName> = NonNullable<(typeof EVENTS)[E]['types']>['payload'];

export const EVENT_NAMES = Object.keys(EVENTS) as EventName[];
