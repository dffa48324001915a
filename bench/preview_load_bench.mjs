// Many distinct previews asked at once through torvel-ipc, as a pick of many
// videos on the Cut Moments page asks them: the peak number of ffmpeg
// processes, the program's peak threads and memory, the ffmpeg processes'
// peak memory together, and the time to the last preview; against the same
// previews asked one batch of the pass limit at a time (each batch waits for
// the one before).
//
//   node bench/preview_load_bench.mjs [BUILD_DIR] [COUNT] [SECONDS] [SIZE]
//
// Defaults: build, 50 previews of a 10-second 1280x720 video (50 copies of
// one file under distinct names, so 50 distinct previews).
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const [build = 'build', countText = '50', secondsText = '10', size = '1280x720'] = process.argv.slice(2);
const bin = join(resolve(build), 'bin');
const count = Number(countText);
const limit = Math.max(2, Math.floor(cpus().length / 2));

const work = mkdtempSync(join(tmpdir(), 'torvel-preview-load-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

const source = join(work, 'source.mp4');
execFileSync(join(bin, 'ffmpeg'), ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
  `testsrc2=size=${size}:rate=30`, '-t', secondsText, '-c:v', 'libx264', '-preset', 'ultrafast', `file:${source}`]);
mkdirSync(join(work, 'videos'));
const videos = Array.from({ length: count }, (_, i) => {
  const path = join(work, 'videos', `video ${i}.mp4`);
  copyFileSync(source, path);
  return path;
});

// Direct children of `pid` named ffmpeg, with their resident memory (kB).
function ffmpegChildren(pid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid !== pid || comm !== 'ffmpeg') continue;
      const status = readFileSync(`/proc/${name}/status`, 'utf8');
      found.push(Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

function programStatus(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const field = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
    return { threads: field('Threads'), hwm: field('VmHWM') };
  } catch {
    return null;
  }
}

// One torvel-ipc with its own previews folder; `ask` sends the requests
// (through the given request function) and resolves when all are answered.
async function measure(label, ask) {
  const data = join(work, `data-${label}`);
  const child = spawn(join(bin, 'torvel-ipc'), [], { env: { ...process.env, XDG_DATA_HOME: data }, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.id !== undefined && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  });
  let next = 1;
  const request = (inputPath) => new Promise((resolveReply) => {
    const id = next++;
    waiting.set(id, resolveReply);
    child.stdin.write(`${JSON.stringify({ id, cmd: 'prepare_preview', args: { inputPath } })}\n`);
  });
  const peak = { ffmpeg: 0, ffmpegKb: 0, threads: 0, hwm: 0 };
  const sample = () => {
    const children = ffmpegChildren(child.pid);
    peak.ffmpeg = Math.max(peak.ffmpeg, children.length);
    peak.ffmpegKb = Math.max(peak.ffmpegKb, children.reduce((a, b) => a + b, 0));
    const status = programStatus(child.pid);
    if (status) {
      peak.threads = Math.max(peak.threads, status.threads);
      peak.hwm = Math.max(peak.hwm, status.hwm);
    }
  };
  const sampler = setInterval(sample, 20);
  const started = performance.now();
  const replies = await ask(request);
  const took = performance.now() - started;
  clearInterval(sampler);
  child.stdin.end();
  await new Promise((done) => child.on('exit', done));
  const errors = replies.filter((r) => !r.ok).map((r) => r.err);
  return { label, took, failed: errors.length, errors: [...new Set(errors)], ...peak };
}

const atOnce = await measure('at-once', (request) => Promise.all(videos.map(request)));
const inBatches = await measure('batches', async (request) => {
  const replies = [];
  for (let i = 0; i < videos.length; i += limit) replies.push(...(await Promise.all(videos.slice(i, i + limit).map(request))));
  return replies;
});

const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
console.log(`${count} distinct previews of a ${secondsText}-second ${size} video; pass limit ${limit} (${cpus().length} cores)`);
console.log('');
console.log('run                          to the last preview  failed  peak ffmpeg  peak ffmpeg memory  program peak threads  program peak memory');
for (const r of [atOnce, inBatches]) {
  const name = r.label === 'at-once' ? `${count} at once` : `batches of ${limit}, one after another`;
  console.log(`${name.padEnd(28)} ${`${(r.took / 1000).toFixed(2)} s`.padStart(19)}  ${String(r.failed).padStart(6)}  ${String(r.ffmpeg).padStart(11)}  ${mib(r.ffmpegKb).padStart(18)}  ${String(r.threads).padStart(20)}  ${mib(r.hwm).padStart(19)}`);
}
for (const r of [atOnce, inBatches]) {
  for (const error of r.errors) console.log(`${r.label} failure: ${String(error).slice(0, 300)}`);
}
console.log('');
console.log(`at once / batches: ${(atOnce.took / inBatches.took).toFixed(3)}`);
