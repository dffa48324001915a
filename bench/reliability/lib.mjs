// What every part of the sweep shares: a torvel-ipc session, tiny videos
// made with the real ffmpeg, tool folders (real, wrapped or scripted), and
// the checks of what a job left in a folder.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import {
  chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The value of `promise`, or `fallback` after `ms`; the timer never outlives it.
export function within(promise, ms, fallback = null) {
  let timer;
  return Promise.race([promise, new Promise((resolve) => {
    timer = setTimeout(() => resolve(fallback), ms);
  })]).finally(() => clearTimeout(timer));
}

export async function waitUntil(check, timeoutMs, stepMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) return value;
    await sleep(stepMs);
  }
}

let folderCount = 0;
// A fresh folder under the run's work folder.
export function freshDir(ctx, name) {
  const dir = join(ctx.work, `${name}-${++folderCount}`);
  mkdirSync(dir, { recursive: true });
  return dir;
}

// The id of an answer line as it was written: numbers keep their text, so
// that an id beyond 64 bits is compared as sent.
function rawId(line) {
  if (line.startsWith('{"id":')) {
    const match = /^\{"id":(-?[0-9][0-9.eE+-]*)[,}]/.exec(line);
    if (match) return match[1];
  }
  try {
    const parsed = JSON.parse(line);
    if (parsed && typeof parsed === 'object' && 'id' in parsed) return JSON.stringify(parsed.id);
  } catch {
    return undefined;
  }
  return undefined;
}

// One torvel-ipc process with private folders.
// Every torvel-ipc a trial started that has not ended: a trial that throws
// leaves its own running, which would keep the sweep from ever exiting.
const liveIpcs = new Set();

export function killLeftoverIpcs() {
  for (const child of liveIpcs) child.kill('SIGKILL');
}

export class Ipc {
  constructor(ctx, { tools, home, env, args: extra = [] } = {}) {
    this.home = home || freshDir(ctx, 'home');
    this.env = {
      PATH: process.env.PATH,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      LANG: 'C.UTF-8',
      ...env,
    };
    const args = [...(tools ? ['--tools', tools] : []), ...extra];
    // Relative paths in a row land in the work folder, never in the checkout.
    this.child = spawn(join(ctx.bin, 'torvel-ipc'), args, { env: this.env, cwd: ctx.work, stdio: ['pipe', 'pipe', 'pipe'] });
    this.pid = this.child.pid;
    liveIpcs.add(this.child);
    this.child.once('exit', () => liveIpcs.delete(this.child));
    this.lines = [];
    this.answers = new Map();
    this.events = [];
    this.stderr = '';
    this.waiters = new Set();
    this.nextId = 1;
    let pending = '';
    this.child.stdout.on('data', (chunk) => {
      pending += chunk.toString('utf8');
      let newline;
      while ((newline = pending.indexOf('\n')) >= 0) {
        this.take(pending.slice(0, newline));
        pending = pending.slice(newline + 1);
      }
    });
    this.child.stderr.on('data', (chunk) => {
      if (this.stderr.length < 65536) this.stderr += chunk.toString('utf8');
    });
    this.child.stdin.on('error', () => {});
    this.exit = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => {
        this.exited = { code, signal };
        this.notify();
        resolve(this.exited);
      });
    });
  }

  take(line) {
    this.lines.push(line);
    let parsed = null;
    try {
      parsed = JSON.parse(line);
    } catch {
      parsed = { unparsable: line };
    }
    if (parsed && typeof parsed === 'object' && 'event' in parsed) {
      this.events.push(parsed);
    } else {
      const id = rawId(line);
      this.answers.set(id === undefined ? '?' : id, { ...parsed, raw: line });
    }
    this.notify();
  }

  notify() {
    for (const waiter of this.waiters) waiter();
  }

  // Resolves with the first truthy value of `check` (called on every line),
  // or undefined after `timeoutMs` or when the process ended.
  until(check, timeoutMs) {
    return new Promise((resolve) => {
      let timer;
      const waiter = () => {
        const value = check();
        if (value || this.exited) {
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(value || undefined);
        }
      };
      timer = setTimeout(() => {
        this.waiters.delete(waiter);
        resolve(check() || undefined);
      }, timeoutMs);
      this.waiters.add(waiter);
      waiter();
    });
  }

  sendLine(text) {
    if (!this.exited) this.child.stdin.write(Buffer.isBuffer(text) ? Buffer.concat([text, Buffer.from('\n')]) : text + '\n');
  }

  // Sends one request; the id is returned as the key its answer has.
  send(cmd, args, id = this.nextId++) {
    const request = { id, cmd };
    if (args !== undefined) request.args = args;
    this.sendLine(JSON.stringify(request));
    return String(id);
  }

  answer(key, timeoutMs) {
    return this.until(() => this.answers.get(key), timeoutMs);
  }

  async request(cmd, args, timeoutMs = 120000) {
    return this.answer(this.send(cmd, args), timeoutMs);
  }

  event(name, predicate, timeoutMs) {
    return this.until(() => this.events.find((e) => e.event === name && (!predicate || predicate(e.payload))), timeoutMs);
  }

  // Whether the process still answers a request at once.
  async alive(timeoutMs = 10000) {
    const reply = await this.request('get_videos_stats', { videos: [] }, timeoutMs);
    return Boolean(reply && reply.ok && reply.ok.files_count === 0);
  }

  // Ends the input and waits for the exit; a process that does not end is
  // killed and reported as such.
  async finish(timeoutMs = 60000) {
    this.child.stdin.end();
    const done = await within(this.exit, timeoutMs);
    if (done) return done;
    this.kill('SIGKILL');
    await this.exit;
    return { code: null, signal: 'hung' };
  }

  kill(signal = 'SIGKILL') {
    if (!this.exited) {
      try {
        process.kill(this.pid, signal);
      } catch {
        // already gone
      }
    }
  }
}

// Runs the real ffmpeg beside the built programs.
export function ffmpeg(ctx, args) {
  execFileSync(join(ctx.bin, 'ffmpeg'), ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

// ffprobe's reading of a file: duration and stream types, or null when it
// cannot read it.
export function probe(ctx, file) {
  const done = spawnSync(join(ctx.bin, 'ffprobe'), ['-v', 'error', '-print_format', 'json', '-show_entries',
    'format=duration,format_name:stream=codec_type', `file:${file}`], { encoding: 'utf8', timeout: 30000 });
  if (done.status !== 0) return null;
  try {
    const json = JSON.parse(done.stdout);
    if (!json.format) return null;
    return {
      duration: Number(json.format.duration || 0),
      format: json.format.format_name,
      types: (json.streams || []).map((s) => s.codec_type).sort(),
    };
  } catch {
    return null;
  }
}

// Whole: ffprobe reads it, it has (at least) the streams, and its length is
// close to what was asked (the larger of 1 s and 2 %, a keyframe lead-in
// allowed).
export function whole(ctx, file, duration, types) {
  const back = probe(ctx, file);
  if (!back) return false;
  if (types && !types.every((t) => back.types.includes(t))) return false;
  if (duration !== undefined && Math.abs(back.duration - duration) > Math.max(1.0, duration * 0.02) + 1.0) return false;
  return true;
}

export const isTemporary = (name) =>
  (name.startsWith('.torvel-') && name.endsWith('.part')) || name.endsWith('.part.mp4') || name.endsWith('.part');

export function names(dir) {
  try {
    return readdirSync(dir).sort();
  } catch {
    return [];
  }
}

// The media every part uses, made once per run.
export function makeMedia(ctx) {
  const dir = join(ctx.work, 'media');
  mkdirSync(dir, { recursive: true });
  const av = (seconds, size) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25`, '-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=44100', '-t', String(seconds)];
  const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac'];
  const media = {
    dir,
    mov: join(dir, 'clip.mov'), // 2 s H.264/AAC: a remux
    mp4: join(dir, 'clip.mp4'), // 2 s H.264/AAC mp4: a plain copy into mp4
    ts: join(dir, 'clip.ts'), // 2 s MPEG-2/MP2: a re-encode
    long: join(dir, 'long.mov'), // 8 s H.264/AAC, about 450 KB: full disks
    slow: join(dir, 'slow.ts'), // 12 s 640x360 MPEG-2: a re-encode that takes a while
    secret: join(dir, 'secret.mp4'), // the file a hostile input tries to pull in (3.7 s)
  };
  ffmpeg(ctx, [...av(2, '160x120'), ...h264, `file:${media.mov}`]);
  ffmpeg(ctx, [...av(2, '160x120'), ...h264, '-movflags', '+faststart', `file:${media.mp4}`]);
  ffmpeg(ctx, [...av(2, '160x120'), '-c:v', 'mpeg2video', '-c:a', 'mp2', '-f', 'mpegts', `file:${media.ts}`]);
  ffmpeg(ctx, [...av(8, '320x240'), '-c:v', 'libx264', '-preset', 'ultrafast', '-b:v', '400k', '-c:a', 'aac', `file:${media.long}`]);
  ffmpeg(ctx, [...av(12, '640x360'), '-c:v', 'mpeg2video', '-b:v', '2M', '-c:a', 'mp2', '-f', 'mpegts', `file:${media.slow}`]);
  ffmpeg(ctx, ['-f', 'lavfi', '-i', 'testsrc2=size=96x64:rate=10', '-t', '3.7', ...h264.slice(0, 6), `file:${media.secret}`]);
  return media;
}

// Tool folders for --tools: the real tools, or a folder where ffmpeg is
// wrapped or scripted and ffprobe stays real.
export function realTools(ctx) {
  return ctx.bin;
}

// ffmpeg runs the real one after writing its pid into PIDS (one a line),
// so that a trial can kill it mid-pass.
export function wrappedTools(ctx) {
  const dir = freshDir(ctx, 'tools-wrapped');
  const pids = join(dir, 'pids');
  // Only runs that read an input count as passes (not the encoder listing).
  writeFileSync(join(dir, 'ffmpeg'), `#!/bin/sh\ncase " $* " in *" -i "*) echo $$ >> '${pids}' ;; esac\nexec '${join(ctx.bin, 'ffmpeg')}' "$@"\n`);
  chmodSync(join(dir, 'ffmpeg'), 0o755);
  symlinkSync(join(ctx.bin, 'ffprobe'), join(dir, 'ffprobe'));
  return { dir, pids };
}

// Like wrappedTools, and ffprobe stops itself (SIGSTOP) before it lists a
// file's packets, the one run that reads a whole file.
export function stoppingProbeTools(ctx) {
  const tools = wrappedTools(ctx);
  const probe = join(tools.dir, 'ffprobe');
  rmSync(probe);
  writeFileSync(probe, `#!/bin/sh\ncase " $* " in *packet=pts_time*) kill -STOP $$ ;; esac\nexec '${join(ctx.bin, 'ffprobe')}' "$@"\n`);
  chmodSync(probe, 0o755);
  return tools;
}

// Like wrappedTools, and the ffmpeg pass `pass` (from 1) stops itself
// (SIGSTOP) before it starts: held for certain, however quick the pass, until
// the trial continues it.
export function holdingTools(ctx, pass) {
  const tools = wrappedTools(ctx);
  const ffmpeg = join(tools.dir, 'ffmpeg');
  rmSync(ffmpeg);
  writeFileSync(ffmpeg, `#!/bin/sh\ncase " $* " in *" -i "*) echo $$ >> '${tools.pids}'\n` +
    `  [ "$(wc -l < '${tools.pids}')" -eq ${pass} ] && kill -STOP $$ ;; esac\nexec '${join(ctx.bin, 'ffmpeg')}' "$@"\n`);
  chmodSync(ffmpeg, 0o755);
  return tools;
}

// Whether the process `pid` is stopped (by a signal) now.
export function stopped(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('T');
  } catch {
    return false;
  }
}

export function pidsIn(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map(Number);
}

export function running(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie is not running.
  try {
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

// ffmpeg is the scripted fake tool (tests/support/fake_tool) with SCRIPT;
// ffprobe is real unless `probeScript` is given.
export function scriptedTools(ctx, script, probeScript) {
  const dir = freshDir(ctx, 'tools-scripted');
  symlinkSync(ctx.fakeTool, join(dir, 'ffmpeg'));
  writeFileSync(join(dir, 'ffmpeg.script'), script);
  if (probeScript === undefined) {
    symlinkSync(join(ctx.bin, 'ffprobe'), join(dir, 'ffprobe'));
  } else {
    symlinkSync(ctx.fakeTool, join(dir, 'ffprobe'));
    writeFileSync(join(dir, 'ffprobe.script'), probeScript);
  }
  return dir;
}

export function convertConfig(sources, destination, { format = 'mp4', pattern = '{original_name}', remove = false } = {}) {
  return {
    config: { filename_pattern: pattern, format, source_videos: sources, destination_folder: destination, remove_originals: remove },
  };
}

export function cutConfig(moments, destination, { format = 'mp4', pattern = '{moment_name}' } = {}) {
  return { config: { filename_pattern: pattern, format, destination_folder: destination, moments } };
}

export const moment = (video, value, before, after, name) => ({ video, value, before, after, name });

export function previewsDir(ipc) {
  return join(ipc.env.XDG_DATA_HOME, 'com.nordekt.torvel', 'video_previews');
}

export function copyTo(source, dir, name) {
  const target = join(dir, name);
  writeFileSync(target, readFileSync(source));
  return target;
}

export function fileSize(path) {
  try {
    return statSync(path).size;
  } catch {
    return -1;
  }
}

export function makeWork() {
  return mkdtempSync(join(process.env.TMPDIR || '/tmp', 'torvel-sweep-'));
}

export function removeWork(dir) {
  rmSync(dir, { recursive: true, force: true });
}
