// Fault trials: ffmpeg killed mid-pass, ffmpeg or ffprobe stopped
// (SIGSTOP), ffmpeg that lies about success, the program killed or told to
// end mid-job, sources that change while they convert, full disks, damaged
// sources with remove_originals. Each trial checks what the user is left with: the
// original is there unless a verified output is, no final name holds a
// partial file, no tool child outlives its job or program, and the next job
// writing into the folder removes the temporaries.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Ipc, convertConfig, copyTo, cutConfig, fileSize, freshDir, isTemporary, moment, names, pidsIn, previewsDir, probe,
  holdingTools, running, scriptedTools, sleep, stopped, stoppingProbeTools, waitUntil, whole, within, wrappedTools,
} from './lib.mjs';
import { makeBadFiles } from './inputs.mjs';

// The jobs a trial can run: where the source goes, the request, where the
// outputs land and how long they must be.
const OPERATIONS = {
  'convert re-encode': { source: 'slow', ext: 'ts', duration: 12, types: ['audio', 'video'], kind: 'convert' },
  'convert remux': { source: 'long', ext: 'mov', duration: 8, types: ['audio', 'video'], kind: 'convert' },
  cut: { source: 'long', ext: 'mov', duration: 4, types: ['audio', 'video'], kind: 'cut' },
  'preview of a transport stream': { source: 'slow', ext: 'ts', duration: 12, types: ['video'], kind: 'preview' },
  preview: { source: 'long', ext: 'mov', duration: 8, types: ['video'], kind: 'preview' },
};

// Sets a trial up: a source folder with a copy of the source, an output
// folder, and the request.
function setUp(ctx, op, { remove = false, srcDir, outDir } = {}) {
  const operation = OPERATIONS[op];
  const src = srcDir || freshDir(ctx, 'src');
  const out = outDir || freshDir(ctx, 'out');
  mkdirSync(src, { recursive: true });
  mkdirSync(out, { recursive: true });
  const source = copyTo(ctx.media[operation.source], src, `source.${operation.ext}`);
  let cmd;
  let args;
  if (operation.kind === 'convert') {
    cmd = 'convert_and_move';
    args = convertConfig([source], out, { remove });
  } else if (operation.kind === 'cut') {
    cmd = 'cut_moments';
    args = cutConfig([moment(source, 4, 2, 2, 'clip')], out);
  } else {
    cmd = 'prepare_preview';
    args = { inputPath: source };
  }
  return { operation, src, out, source, size: fileSize(source), cmd, args, remove };
}

// What a trial left: failures, originals lost, partial files.
function inspect(ctx, trial, reply, outputs) {
  const failures = [];
  let lost = 0;
  let partial = 0;
  const finals = outputs.filter((f) => !isTemporary(f.split('/').pop()));
  const wholeFinals = finals.filter((f) => whole(ctx, f, trial.operation.duration, trial.operation.types));
  for (const f of finals) {
    if (!wholeFinals.includes(f)) {
      partial += 1;
      failures.push(`${f.split('/').pop()} under a final name is not whole (${JSON.stringify(probe(ctx, f))})`);
    }
  }
  const originalThere = existsSync(trial.source) && fileSize(trial.source) === trial.size;
  if (!originalThere && !(trial.remove && wholeFinals.length > 0)) {
    lost += 1;
    failures.push('the original is gone without a verified output');
  }
  if (!trial.remove && !originalThere) {
    lost += 1;
    failures.push('the original changed although remove_originals was false');
  }
  if (reply && reply.ok !== undefined && trial.operation.kind !== 'cut' && wholeFinals.length === 0) {
    failures.push(`answered ok without a whole output: ${reply.raw.slice(0, 200)}`);
  }
  return { failures, lost, partial };
}

function outputsOf(trial, ipc) {
  if (trial.operation.kind === 'preview') {
    const dir = previewsDir(ipc);
    return names(dir).filter((n) => n.startsWith('preview_')).map((n) => join(dir, n));
  }
  return names(trial.out).map((n) => join(trial.out, n));
}

// The next job writing into the same folder (a fresh program) must leave
// no temporary there; answers the count left.
async function nextJobCleans(ctx, trial, home) {
  const ipc = new Ipc(ctx, { home });
  let dir;
  if (trial.operation.kind === 'preview') {
    dir = previewsDir(ipc);
    const other = copyTo(ctx.media.mov, freshDir(ctx, 'next'), 'next.mov');
    await ipc.request('prepare_preview', { inputPath: other }, 120000);
  } else {
    dir = trial.out;
    const other = copyTo(ctx.media.mov, freshDir(ctx, 'next'), 'next.mov');
    await ipc.request('convert_and_move', convertConfig([other], dir, { pattern: 'next', format: 'mov' }), 120000);
  }
  await ipc.finish();
  const left = names(dir).filter((n) => isTemporary(n) || n.startsWith('intermediate_'));
  return left;
}

async function conclude(ctx, trial, ipc, reply, extra = []) {
  const outputs = outputsOf(trial, ipc);
  const { failures, lost, partial } = inspect(ctx, trial, reply, outputs);
  failures.push(...extra);
  const left = await nextJobCleans(ctx, trial, ipc.home);
  if (left.length) failures.push(`temporaries left after the next job: ${left.join(', ')}`);
  return { pass: failures.length === 0, why: failures.join('; '), originalsLost: lost, partialFiles: partial + left.length };
}

function sizes(dir) {
  const map = new Map();
  for (const n of names(dir)) map.set(n, fileSize(join(dir, n)));
  return map;
}

// Waits for the moment M of a trial: the Nth ffmpeg run (from 1) started,
// and with `writing` until a file in the output folder grew; then
// `delayMs` more. Answers that run's pid.
async function reach(trial, tools, ipc, m, stop) {
  const pid = await waitUntil(() => stop.done || pidsIn(tools.pids)[m.pass - 1], 120000, 5);
  if (!pid || stop.done) return null;
  if (m.writing) {
    const dir = trial.operation.kind === 'preview' ? previewsDir(ipc) : trial.out;
    const before = sizes(dir);
    await waitUntil(() => stop.done || !running(pid) || [...sizes(dir)].some(([n, size]) => size > (before.get(n) || 0)), 60000, 5);
  }
  if (m.delayMs) await sleep(m.delayMs);
  return pid;
}

async function toolKillTrial(ctx, op, { remove, signal, ...m }) {
  const tools = wrappedTools(ctx);
  const trial = setUp(ctx, op, { remove });
  const ipc = new Ipc(ctx, { tools: tools.dir });
  const key = ipc.send(trial.cmd, trial.args);
  const stop = { done: false };
  const killing = reach(trial, tools, ipc, m, stop).then((pid) => {
    if (!pid || stop.done) return;
    try {
      process.kill(pid, signal);
    } catch {
      // ended meanwhile
    }
  });
  const reply = await ipc.answer(key, 180000);
  stop.done = true;
  await killing;
  const extra = [];
  if (!reply) extra.push('no answer');
  const stray = pidsIn(tools.pids).filter(running);
  if (stray.length) extra.push(`ffmpeg ${stray.join(', ')} still runs after the answer`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) extra.push(`torvel-ipc ended with ${done.signal || done.code}`);
  return conclude(ctx, trial, ipc, reply, extra);
}

// The stall limit the stall trials give torvel-ipc, and the run limit that
// leaves only the stall limit to end a stopped listing.
const STALL_LIMIT_MS = 2000;
const STALL_ARGS = ['--stall-limit', String(STALL_LIMIT_MS), '--run-limit', '600000'];

// ffmpeg stopped with SIGSTOP (a stalled disk or network folder looks the
// same): the job must answer with the stall text within a bound that only
// the stall limit meets, and leave nothing running.
async function toolStopTrial(ctx, op, { remove, ...m }) {
  const tools = wrappedTools(ctx);
  const trial = setUp(ctx, op, { remove });
  const ipc = new Ipc(ctx, { tools: tools.dir, args: STALL_ARGS });
  const key = ipc.send(trial.cmd, trial.args);
  const stop = { done: false };
  let stopped = null;
  const stopping = reach(trial, tools, ipc, m, stop).then(async (pid) => {
    if (!pid || stop.done) return;
    try {
      process.kill(pid, 'SIGSTOP');
    } catch {
      return; // ended meanwhile
    }
    // A pass that had just ended (not yet reaped) takes the signal too.
    const state = () => {
      try {
        return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
      } catch {
        return 'X';
      }
    };
    const seen = await waitUntil(() => (['T', 't'].includes(state()) ? 'stopped' : running(pid) ? null : 'ended'), 5000, 5);
    if (seen === 'stopped') stopped = pid;
  });
  const reply = await ipc.answer(key, 60000);
  stop.done = true;
  await stopping;
  const extra = [];
  if (!reply) extra.push('no answer within 60 s');
  // A transport stream's preview makes a failed first pass good with one
  // direct pass.
  const fallsBack = trial.operation.kind === 'preview' && trial.operation.ext === 'ts' && m.pass === 1;
  if (stopped && reply && fallsBack && reply.ok === undefined) {
    extra.push(`the direct pass did not stand in for the stopped one: ${String(reply.raw).slice(0, 200)}`);
  }
  if (stopped && reply && !fallsBack && !String(reply.raw).includes('ffmpeg stopped responding')) {
    extra.push(`the answer does not say ffmpeg stopped responding: ${String(reply.raw).slice(0, 200)}`);
  }
  const stray = pidsIn(tools.pids).filter(running);
  if (stray.length) extra.push(`ffmpeg ${stray.join(', ')} still runs after the answer`);
  for (const p of stray) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) extra.push(`torvel-ipc ended with ${done.signal || done.code}`);
  return conclude(ctx, trial, ipc, reply, extra);
}

// ffprobe stopped as it lists a transport stream's packets: the listing
// ends by the stall limit and the job goes on with the container's length.
async function probeStopTrial(ctx, op, { remove }) {
  const tools = stoppingProbeTools(ctx);
  const trial = setUp(ctx, op, { remove });
  const ipc = new Ipc(ctx, { tools: tools.dir, args: STALL_ARGS });
  const reply = await ipc.request(trial.cmd, trial.args, 60000);
  const extra = [];
  if (!reply) extra.push('no answer within 60 s');
  else if (reply.ok === undefined) extra.push(`failed: ${String(reply.raw).slice(0, 200)}`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) extra.push(`torvel-ipc ended with ${done.signal || done.code}`);
  return conclude(ctx, trial, ipc, reply, extra);
}

async function programKillTrial(ctx, op, { remove, signal, ...m }) {
  const tools = wrappedTools(ctx);
  const trial = setUp(ctx, op, { remove });
  const ipc = new Ipc(ctx, { tools: tools.dir });
  ipc.send(trial.cmd, trial.args);
  const stop = { done: false };
  const pid = await reach(trial, tools, ipc, m, stop);
  const extra = [];
  if (!pid) extra.push(`ffmpeg run ${m.pass} never started`);
  const killedAt = Date.now();
  ipc.kill(signal);
  stop.done = true;
  await within(ipc.exit, 30000);
  if (!ipc.exited) {
    extra.push(`torvel-ipc did not end on ${signal}`);
    ipc.kill('SIGKILL');
    await ipc.exit;
  } else if (signal !== 'SIGKILL') {
    // A signal it can handle: it ends itself, at once, and removes what its
    // jobs were writing before the next job would.
    const tookMs = Date.now() - killedAt;
    if (ipc.exited.signal) extra.push(`torvel-ipc was ended by ${ipc.exited.signal} instead of ending itself`);
    if (tookMs > 1000) extra.push(`torvel-ipc took ${tookMs} ms to end on ${signal}`);
    if (trial.operation.kind !== 'preview') {
      const left = names(trial.out).filter(isTemporary);
      if (left.length) extra.push(`temporaries left by the program it ended: ${left.join(', ')}`);
    }
  }
  const stray = await waitUntil(() => {
    const left = pidsIn(tools.pids).filter(running);
    return left.length === 0 ? [] : null;
  }, 3000);
  const left = pidsIn(tools.pids).filter(running);
  if (!stray || left.length) {
    extra.push(`ffmpeg ${left.join(', ')} outlived the program`);
    for (const p of left) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
  }
  return conclude(ctx, trial, ipc, undefined, extra);
}

// What happens to a source while its conversion runs (a sync tool or a
// camera import putting a new file under its name, or rewriting it).
const SOURCE_CHANGES = {
  'renamed over': (source) => {
    writeFileSync(`${source}.incoming`, 'new content');
    renameSync(`${source}.incoming`, source);
  },
  'rewritten in place': (source) => writeFileSync(source, 'new content'),
};

// With remove_originals, the source changes while the pass `m` is held
// (it stops itself as it starts): its new content was never converted and
// must stay. A remux pass no longer reads the source, so that job answers
// ok; a re-encode fails on what it reads, and its original stays all the
// same.
async function sourceChangeTrial(ctx, op, change, m) {
  const tools = holdingTools(ctx, m.pass);
  const trial = setUp(ctx, op, { remove: true });
  const ipc = new Ipc(ctx, { tools: tools.dir });
  const key = ipc.send(trial.cmd, trial.args);
  const pid = await waitUntil(() => {
    const held = pidsIn(tools.pids)[m.pass - 1];
    return held && stopped(held) ? held : null;
  }, 120000, 5);
  const failures = [];
  if (!pid) failures.push(`ffmpeg run ${m.pass} was never held`);
  try {
    SOURCE_CHANGES[change](trial.source);
  } finally {
    if (pid) {
      try {
        process.kill(pid, 'SIGCONT');
      } catch {
        // ended meanwhile
      }
    }
  }
  const reply = await ipc.answer(key, 180000);
    if (!reply) failures.push('no answer');
  if (!existsSync(trial.source)) failures.push('the changed source was removed');
  else if (readFileSync(trial.source, 'utf8') !== 'new content') failures.push('the changed source does not hold its new content');
  const finals = names(trial.out).filter((n) => !isTemporary(n)).map((n) => join(trial.out, n));
  if (reply && reply.ok !== undefined) {
    if (!finals.some((f) => whole(ctx, f, trial.operation.duration, trial.operation.types))) failures.push('answered ok without a whole output');
    if (!ipc.stderr.includes('changed during its conversion')) failures.push('no warning that the source changed');
  } else if (m.pass === 2) {
    failures.push(`the job failed: ${reply ? reply.raw.slice(0, 200) : 'no answer'}`);
  }
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`torvel-ipc ended with ${done.signal || done.code}`);
  return { pass: failures.length === 0, why: failures.join('; '), originalsLost: existsSync(trial.source) ? 0 : 1, partialFiles: 0 };
}

// ffmpeg that reports success (or fails) after writing something else than
// a whole file.
const LIES = {
  'exit 0, nothing written': 'exit 0\n',
  'exit 0, 16 KiB of junk': 'write-output 16384\nexit 0\n',
  'trailer error, exit 0': 'write-output 16384\nstderr [mp4 @ 0x1] Error writing trailer of out.mp4: No space left on device\nexit 0\n',
  'exit 1 after writing': 'write-output 65536\nstderr Conversion failed!\nexit 1\n',
  'killed after writing': 'write-output 65536\nexit 137\n',
  'copies its input and says yes': 'copy-input\nexit 0\n',
};

async function lyingToolTrial(ctx, op, script, { remove }) {
  const tools = scriptedTools(ctx, `[-encoders] encoders libx264 libopenh264 aac\n[-encoders] exit 0\n${script}`);
  const trial = setUp(ctx, op, { remove });
  const ipc = new Ipc(ctx, { tools });
  const reply = await ipc.request(trial.cmd, trial.args, 180000);
  const extra = reply ? [] : ['no answer'];
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) extra.push(`torvel-ipc ended with ${done.signal || done.code}`);
  return conclude(ctx, trial, ipc, reply, extra);
}

// A damaged source: ffmpeg may exit 0 with an output that has no streams or
// is far too short; the original stays.
async function damagedSourceTrial(ctx, label, path, kind) {
  const src = freshDir(ctx, 'src');
  const out = freshDir(ctx, 'out');
  const source = copyTo(path, src, path.split('/').pop());
  const size = fileSize(source);
  const ipc = new Ipc(ctx);
  const full = probe(ctx, path);
  const reply = kind === 'convert'
    ? await ipc.request('convert_and_move', convertConfig([source], out, { remove: true }), 120000)
    : await ipc.request('prepare_preview', { inputPath: source }, 120000);
  await ipc.finish();
  const failures = [];
  const outputs = kind === 'convert' ? names(out).map((n) => join(out, n)) : (reply && reply.ok ? [reply.ok] : []);
  const readable = outputs.filter((f) => {
    const back = probe(ctx, f);
    return back && back.types.length > 0;
  });
  let lost = 0;
  let partial = 0;
  if (!reply) failures.push('no answer');
  for (const f of outputs) {
    if (!readable.includes(f) && !isTemporary(f.split('/').pop())) {
      partial += 1;
      failures.push(`${f.split('/').pop()} has no streams`);
    }
  }
  if ((!existsSync(source) || fileSize(source) !== size) && readable.length === 0) {
    lost += 1;
    failures.push('the original is gone without a readable output');
  }
  if (reply && reply.ok !== undefined && readable.length === 0 && outputs.length > 0) failures.push('answered ok for an unreadable output');
  if (full && readable.length > 0 && !existsSync(source)) {
    const back = probe(ctx, readable[0]);
    if (Math.abs(back.duration - full.duration) > Math.max(1, full.duration * 0.02) + 1) {
      lost += 1;
      failures.push(`the original went for an output of ${back.duration} s (source reads as ${full.duration} s)`);
    }
  }
  void label;
  return { pass: failures.length === 0, why: failures.join('; '), originalsLost: lost, partialFiles: partial };
}

// A tmpfs of a few MB (root only), shared by the rows of one operation.
function smallDisk(ctx, name) {
  ctx.disks = ctx.disks || {};
  if (ctx.disks[name]) return ctx.disks[name];
  const root = join(ctx.work, `disk-${name}`);
  mkdirSync(root, { recursive: true });
  let disk;
  if (process.getuid && process.getuid() === 0) {
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=6m,mode=0755', 'tmpfs', root], { stdio: 'pipe' });
      disk = { root };
      ctx.cleanups = ctx.cleanups || [];
      ctx.cleanups.push(async () => execFileSync('umount', ['-l', root], { stdio: 'ignore' }));
    } catch (error) {
      disk = { skip: `cannot mount a small tmpfs: ${String(error.stderr || error.message).trim()}` };
    }
  } else {
    disk = { skip: 'a small tmpfs needs root' };
  }
  ctx.disks[name] = disk;
  return disk;
}

function leaveFree(root, kib) {
  const filler = join(root, 'filler');
  rmSync(filler, { force: true });
  const out = execFileSync('df', ['-B1', '--output=avail', root], { encoding: 'utf8' });
  const available = Number(out.trim().split('\n').pop());
  const want = available - kib * 1024;
  if (want > 0) writeFileSync(filler, Buffer.alloc(want));
}

async function diskTrial(ctx, op, freeKib) {
  const disk = smallDisk(ctx, op.replace(/\W+/g, '-'));
  if (disk.skip) return { pass: true, skipped: disk.skip };
  for (const n of names(disk.root)) if (n !== 'filler') rmSync(join(disk.root, n), { recursive: true, force: true });
  const home = join(disk.root, 'home');
  const trial = setUp(ctx, op, { remove: OPERATIONS[op].kind === 'convert', srcDir: join(disk.root, 'src'), outDir: join(disk.root, 'out') });
  mkdirSync(home, { recursive: true });
  leaveFree(disk.root, freeKib);
  const ipc = new Ipc(ctx, { home });
  const reply = await ipc.request(trial.cmd, trial.args, 180000);
  const done = await ipc.finish();
  const extra = reply ? [] : ['no answer'];
  if (done.signal || done.code !== 0) extra.push(`torvel-ipc ended with ${done.signal || done.code}`);
  const outputs = outputsOf(trial, ipc);
  const { failures, lost, partial } = inspect(ctx, trial, reply, outputs);
  failures.push(...extra);
  // Room again for the next job, which must clear the temporaries.
  rmSync(join(disk.root, 'filler'), { force: true });
  let left = [];
  if (trial.operation.kind !== 'preview') {
    left = names(trial.out).filter(isTemporary);
    if (left.length) {
      const next = new Ipc(ctx, { home });
      const other = copyTo(ctx.media.mov, join(disk.root, 'src'), 'next.mov');
      await next.request('convert_and_move', convertConfig([other], trial.out, { pattern: 'next', format: 'mov' }), 120000);
      await next.finish();
      left = names(trial.out).filter(isTemporary);
    }
  } else {
    left = names(previewsDir(ipc)).filter((n) => isTemporary(n) || n.startsWith('intermediate_'));
  }
  if (left.length) failures.push(`temporaries left: ${left.join(', ')}`);
  return { pass: failures.length === 0, why: failures.join('; '), originalsLost: lost, partialFiles: partial + left.length };
}

export function faultRows(ctx) {
  const rows = [];
  const signals = ['SIGKILL', 'SIGTERM', 'SIGSEGV', 'SIGINT'];
  // ffmpeg killed: at its start, a little later, and in the second pass.
  const moments = [
    { pass: 1, delayMs: 0 }, { pass: 1, writing: true }, { pass: 1, writing: true, delayMs: 150 },
    { pass: 2, delayMs: 0 }, { pass: 2, writing: true },
  ];
  const when = (m) => `${m.writing ? 'while pass' : 'at the start of pass'} ${m.pass}${m.delayMs ? ` +${m.delayMs} ms` : ''}`;
  const twoPasses = new Set(['convert remux', 'cut', 'preview of a transport stream']);
  for (const op of Object.keys(OPERATIONS)) {
    const removes = OPERATIONS[op].kind === 'convert' ? [true, false] : [false];
    for (const remove of removes) {
      for (const signal of signals) {
        for (const m of moments) {
          if (m.pass === 2 && !twoPasses.has(op)) continue;
          const name = `ffmpeg ${signal} ${when(m)}${m.writing ? ' writes' : ''}/${op}${remove ? ' removing originals' : ''}`;
          rows.push({ name, smoke: signal === 'SIGKILL' && m.writing && m.pass === 1 && !m.delayMs && op === 'convert remux' && remove,
            run: (c) => toolKillTrial(c, op, { remove, signal, ...m }) });
        }
      }
      for (const signal of ['SIGKILL', 'SIGTERM', 'SIGINT', 'SIGHUP']) {
        for (const m of [{ pass: 1, delayMs: 0 }, { pass: 1, writing: true }, { pass: 2, writing: true }]) {
          if (m.pass === 2 && !twoPasses.has(op)) continue;
          const name = `program ${signal} ${when(m)}${m.writing ? ' writes' : ''}/${op}${remove ? ' removing originals' : ''}`;
          rows.push({ name, smoke: ['SIGKILL', 'SIGTERM'].includes(signal) && m.writing && m.pass === 1 && op === 'convert remux' && remove,
            run: (c) => programKillTrial(c, op, { remove, signal, ...m }) });
        }
      }
      for (const m of [{ pass: 1, delayMs: 0 }, { pass: 1, writing: true }, { pass: 2, writing: true }]) {
        if (m.pass === 2 && !twoPasses.has(op)) continue;
        const name = `ffmpeg SIGSTOP ${when(m)}${m.writing ? ' writes' : ''}/${op}${remove ? ' removing originals' : ''}`;
        rows.push({ name, smoke: m.writing && m.pass === 1 && op === 'convert re-encode' && remove,
          run: (c) => toolStopTrial(c, op, { remove, ...m }) });
      }
      if (OPERATIONS[op].ext === 'ts') {
        rows.push({ name: `ffprobe SIGSTOP listing the packets/${op}${remove ? ' removing originals' : ''}`,
          run: (c) => probeStopTrial(c, op, { remove }) });
      }
      for (const [lie, script] of Object.entries(LIES)) {
        rows.push({ name: `ffmpeg ${lie}/${op}${remove ? ' removing originals' : ''}`,
          smoke: lie === 'trailer error, exit 0' && op === 'convert remux' && remove,
          run: (c) => lyingToolTrial(c, op, script, { remove }) });
      }
    }
  }
  for (const [op, m] of [['convert remux', { pass: 2, delayMs: 0 }], ['convert re-encode', { pass: 1, writing: true }]]) {
    for (const change of Object.keys(SOURCE_CHANGES)) {
      rows.push({ name: `source ${change} during its conversion/${op} removing originals`,
        smoke: op === 'convert remux' && change === 'renamed over',
        run: (c) => sourceChangeTrial(c, op, change, m) });
    }
  }
  const bad = ['mov cut to 10%', 'mov cut to 50%', 'mov cut to 90%', 'mov cut to 99%', 'ts cut to 50%', 'ts cut to 90%', 'mp4 cut to 50%',
    'mp4 cut to 90%', 'mov with a corrupt middle', 'ts with a corrupt middle', 'mp4 with a corrupt middle', 'mov with a zeroed header'];
  for (const label of bad) {
    for (const kind of ['convert', 'preview']) {
      rows.push({ name: `damaged source ${label}/${kind}${kind === 'convert' ? ' removing originals' : ''}`,
        run: (c) => damagedSourceTrial(c, label, makeBadFiles(c)[label], kind) });
    }
  }
  // Full disks: the free space swept across what the job needs.
  for (const op of ['convert remux', 'convert re-encode', 'cut', 'preview', 'preview of a transport stream']) {
    const need = op.includes('re-encode') || op.includes('transport') ? 3200 : 1000;
    for (let step = 1; step <= 12; step++) {
      const free = Math.round((need * step) / 11);
      rows.push({ name: `full disk with ${free} KiB free/${op}`, alone: true, smoke: step === 6 && op === 'convert remux',
        run: (c) => diskTrial(c, op, free) });
    }
  }
  void ctx;
  return rows;
}
