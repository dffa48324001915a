// Load cases for torvel-ipc: many previews, jobs and calls at once. (The
// desktop program's load cases are in host.mjs.)
import { chmodSync, existsSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { Ipc, convertConfig, copyTo, cutConfig, freshDir, isTemporary, moment, names, probe, whole } from './lib.mjs';

const result = (failures, extra = {}) => ({ pass: failures.length === 0, why: failures.join('; '), ...extra });

function sources(ctx, count, media = 'mov', ext = 'mov') {
  const dir = freshDir(ctx, 'many');
  return Array.from({ length: count }, (_, i) => copyTo(ctx.media[media], dir, `v${i}.${ext}`));
}

async function manyPreviews(ctx, count) {
  const ipc = new Ipc(ctx);
  const inputs = sources(ctx, count);
  const replies = await Promise.all(inputs.map((inputPath) => ipc.request('prepare_preview', { inputPath }, 240000)));
  const failures = [];
  const bad = replies.filter((r, i) => !r || !r.ok || !whole(ctx, r.ok, 2, ['video']) || void i);
  if (bad.length) failures.push(`${bad.length} of ${count} previews not answered with a whole file (${bad.slice(0, 2).map((r) => (r ? r.raw.slice(0, 120) : 'no answer')).join(' | ')})`);
  if (!(await ipc.alive())) failures.push('no longer answers');
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return result(failures);
}

// Many distinct previews at once run no more ffmpeg at once than the pass
// limit, in the order they were asked, and every one is made.
async function boundedPreviews(ctx, count) {
  const dir = freshDir(ctx, 'tools-counted');
  const log = join(dir, 'runs.log');
  writeFileSync(log, '');
  writeFileSync(join(dir, 'ffmpeg'), `#!/bin/sh
echo "+ $$" >> '${log}'
'${join(ctx.bin, 'ffmpeg')}' "$@"
code=$?
echo "- $$" >> '${log}'
exit $code
`);
  chmodSync(join(dir, 'ffmpeg'), 0o755);
  symlinkSync(join(ctx.bin, 'ffprobe'), join(dir, 'ffprobe'));
  const ipc = new Ipc(ctx, { tools: dir });
  const inputs = sources(ctx, count);
  const replies = await Promise.all(inputs.map((inputPath) => ipc.request('prepare_preview', { inputPath }, 240000)));
  const failures = [];
  const bad = replies.filter((r) => !r || !r.ok).length;
  if (bad) failures.push(`${bad} of ${count} previews failed`);
  let running = 0;
  let peak = 0;
  for (const line of readFileSync(log, 'utf8').split('\n')) {
    if (line.startsWith('+')) peak = Math.max(peak, ++running);
    else if (line.startsWith('-')) running -= 1;
  }
  const limit = Math.max(2, Math.floor(cpus().length / 2));
  if (peak > limit) failures.push(`${peak} ffmpeg at once, the limit is ${limit}`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return result(failures, { note: `${count} previews at once: at most ${peak} ffmpeg at once (limit ${limit})` });
}

// Waiters on one preview never hold up a preview of another file.
async function waitersOnOneKey(ctx, waiters) {
  const dir = freshDir(ctx, 'tools-gated');
  const release = join(dir, 'release');
  const held = copyTo(ctx.media.mov, freshDir(ctx, 'held'), 'held.mov');
  const other = copyTo(ctx.media.mp4, freshDir(ctx, 'other'), 'other.mp4');
  writeFileSync(join(dir, 'ffmpeg'), `#!/bin/sh
case "$*" in *'${held}'*) while [ ! -e '${release}' ]; do sleep 0.05; done ;; esac
exec '${join(ctx.bin, 'ffmpeg')}' "$@"
`);
  chmodSync(join(dir, 'ffmpeg'), 0o755);
  symlinkSync(join(ctx.bin, 'ffprobe'), join(dir, 'ffprobe'));
  const ipc = new Ipc(ctx, { tools: dir });
  const keys = Array.from({ length: waiters }, () => ipc.send('prepare_preview', { inputPath: held }));
  const otherReply = await ipc.request('prepare_preview', { inputPath: other }, 120000);
  const failures = [];
  const heldAnswered = keys.filter((k) => ipc.answers.has(k)).length;
  if (!otherReply) failures.push(`the preview of another file waited behind ${waiters} waiters on one file`);
  else if (!otherReply.ok) failures.push(`the other preview failed: ${otherReply.err}`);
  if (heldAnswered) {
    const early = keys.map((k) => ipc.answers.get(k)).filter(Boolean);
    failures.push(`${heldAnswered} waiters were answered before their preview was made (${[...new Set(early.map((a) => a.err || a.ok))].slice(0, 2).join(' | ')})`);
  }
  writeFileSync(release, '');
  const replies = await Promise.all(keys.map((k) => ipc.answer(k, 180000)));
  const paths = new Set(replies.map((r) => (r && r.ok) || 'failed'));
  if (paths.size !== 1 || paths.has('failed')) failures.push(`the waiters got ${[...paths].slice(0, 3).join(', ')}`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return result(failures);
}

// Many requests for one preview cost about what one does: they wait for the
// one generation rather than each doing work of its own in turn.
async function sameKeyCost(ctx, count) {
  const ipc = new Ipc(ctx);
  const one = copyTo(ctx.media.mov, freshDir(ctx, 'one'), 'one.mov');
  const many = copyTo(ctx.media.mov, freshDir(ctx, 'many'), 'many.mov');
  let started = Date.now();
  const single = await ipc.request('prepare_preview', { inputPath: one }, 120000);
  const alone = Date.now() - started;
  started = Date.now();
  const replies = await Promise.all(Array.from({ length: count }, () => ipc.request('prepare_preview', { inputPath: many }, 240000)));
  const together = Date.now() - started;
  await ipc.finish();
  const failures = [];
  if (!single || !single.ok) failures.push('the single preview failed');
  if (replies.some((r) => !r || !r.ok)) failures.push('some of the waiters failed');
  if (together > 3 * alone + 2000) failures.push(`${count} requests for one preview took ${together} ms, one alone ${alone} ms`);
  return result(failures, { note: `${count} requests for one preview: ${together} ms; one alone: ${alone} ms` });
}

async function manyJobs(ctx, count, kind) {
  const ipc = new Ipc(ctx);
  const inputs = sources(ctx, count);
  const outs = inputs.map(() => freshDir(ctx, 'out'));
  const replies = await Promise.all(inputs.map((source, i) => (kind === 'convert'
    ? ipc.request('convert_and_move', convertConfig([source], outs[i]), 240000)
    : ipc.request('cut_moments', cutConfig([0.5, 1, 1.5].map((v, j) => moment(source, v, 0.4, 0.4, `m${j}`)), outs[i]), 240000))));
  const failures = [];
  const notOk = replies.filter((r) => !r || !r.ok).length;
  if (notOk) failures.push(`${notOk} of ${count} jobs not answered ok`);
  let partial = 0;
  outs.forEach((out) => {
    const files = names(out);
    const expected = kind === 'convert' ? 1 : 3;
    if (files.length !== expected) failures.push(`${out.split('/').pop()} holds ${files.join(', ') || 'nothing'}`);
    for (const f of files) {
      if (isTemporary(f) || !probe(ctx, join(out, f))) partial += 1;
    }
  });
  if (partial) failures.push(`${partial} partial files`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return result(failures, { partialFiles: partial });
}

// Several programs writing the same names into one folder at once: every
// output lands under its own name, none is replaced or partial.
async function sameFolderRace(ctx, programs, jobsEach) {
  const out = freshDir(ctx, 'shared-out');
  const input = sources(ctx, 1)[0];
  const ipcs = Array.from({ length: programs }, () => new Ipc(ctx));
  const replies = await Promise.all(ipcs.flatMap((ipc) => Array.from({ length: jobsEach },
    () => ipc.request('convert_and_move', convertConfig([input], out, { pattern: 'same' }), 240000))));
  await Promise.all(ipcs.map((ipc) => ipc.finish()));
  const failures = [];
  const notOk = replies.filter((r) => !r || !r.ok).length;
  if (notOk) failures.push(`${notOk} jobs not answered ok`);
  const files = names(out);
  const finals = files.filter((f) => !isTemporary(f));
  if (finals.length !== programs * jobsEach) failures.push(`${finals.length} outputs for ${programs * jobsEach} jobs`);
  const partial = files.filter((f) => isTemporary(f) || !whole(ctx, join(out, f), 2)).length;
  if (partial) failures.push(`${partial} partial files`);
  return result(failures, { partialFiles: partial });
}

async function pipelined(ctx, count, line, check) {
  const ipc = new Ipc(ctx);
  const lines = [];
  for (let i = 0; i < count; i++) lines.push(line(i + 1));
  ipc.child.stdin.write(lines.join('\n') + '\n');
  const all = await ipc.until(() => (ipc.answers.size >= count ? true : null), 120000);
  const failures = [];
  if (!all) failures.push(`${ipc.answers.size} of ${count} lines answered`);
  const wrong = [...ipc.answers.values()].filter((a) => !check(a)).length;
  if (wrong) failures.push(`${wrong} wrong answers`);
  const done = await ipc.finish();
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return result(failures);
}

async function bigBatch(ctx, count) {
  const ipc = new Ipc(ctx);
  const out = freshDir(ctx, 'out');
  const inputs = sources(ctx, count, 'mp4', 'mp4');
  const reply = await ipc.request('convert_and_move', convertConfig(inputs, out), 240000);
  await ipc.finish();
  const failures = [];
  if (!reply || !reply.ok) failures.push(`answered ${reply ? reply.raw.slice(0, 200) : 'nothing'}`);
  const files = names(out);
  if (files.length !== count) failures.push(`${files.length} outputs of ${count}`);
  const partial = files.filter((f) => isTemporary(f) || !existsSync(join(out, f))).length;
  return result(failures, { partialFiles: partial });
}

export function loadRows() {
  const rows = [
    { name: '40 previews at once', run: (c) => manyPreviews(c, 40) },
    { name: '50 distinct previews at once run at most the pass limit of ffmpeg', run: (c) => boundedPreviews(c, 50) },
    { name: '100 waiters on one preview beside another preview', run: (c) => waitersOnOneKey(c, 100) },
    { name: '20 requests for one preview cost about one', run: (c) => sameKeyCost(c, 20) },
    { name: '20 conversions at once', run: (c) => manyJobs(c, 20, 'convert') },
    { name: '20 cuts of 3 moments at once', run: (c) => manyJobs(c, 20, 'cut') },
    { name: '4 programs x 5 conversions into one folder under one name', run: (c) => sameFolderRace(c, 4, 5) },
    { name: '10,000 pipelined calls', smoke: true,
      run: (c) => pipelined(c, 10000, (i) => JSON.stringify({ id: i, cmd: 'get_videos_stats', args: { videos: [] } }), (a) => a.ok && a.ok.files_count === 0) },
    { name: '10,000 malformed lines', smoke: true, run: (c) => pipelined(c, 10000, (i) => `{"id":${i},"cmd":7}`, (a) => typeof a.err === 'string') },
    { name: '2,000 cancels of unknown jobs', run: (c) => pipelined(c, 2000, (i) => JSON.stringify({ id: i, cmd: i % 2 ? 'cancel_convert' : 'cancel_cut_moments', args: { jobId: `j${i}` } }), (a) => 'ok' in a || 'err' in a) },
    { name: 'one conversion of 200 files', run: (c) => bigBatch(c, 200) },
  ];
  return rows.map((r) => ({ ...r, alone: true }));
}
