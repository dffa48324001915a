// Three moment editors in the real desktop program. Run through
// bench/editors_bench.sh.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { makeVideo } from '../tests/desktop/media.mjs';
import { clickText, waitForText } from '../tests/desktop/page_driver.mjs';
import { runSignedIn } from '../tests/desktop/signed_in.mjs';
import { median, treeMemoryKb } from './measure.mjs';

const env = process.env;
const runs = Number(env.EDITORS_BENCH_RUNS ?? 3);
const calls = 50;
const fixed = (value, digits = 0) => value.toFixed(digits);

// A fresh Cut Moments page: the tabs unmount it, editors and all.
async function freshCutPage(desktop) {
  await clickText(desktop, 'Convert & Migrate', 'a');
  await waitForText(desktop, 'the Convert & Migrate page', (text) => text.includes('Convert & Migrate Videos'));
  await clickText(desktop, 'Cut Moments', 'a');
  await waitForText(desktop, 'the Cut Moments page', (text) => text.includes('Cut Video Moments') && !text.includes('Moments ('));
}

// Milliseconds from the click on "Add Video Files" (the dialog answered by
// the automation answer) to the moment every editor's preview plays: each
// player is started once it has data, and counts once its time has moved.
async function untilAllPlay(desktop, paths) {
  await freshCutPage(desktop);
  writeFileSync(desktop.dialogAnswer, JSON.stringify(paths));
  return desktop.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const count = arguments[0];
    const picker = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add Video Files');
    const started = performance.now();
    picker.click();
    const from = new Map();
    const check = () => {
      const players = [...document.querySelectorAll('section[aria-label] video')];
      let playing = 0;
      for (const v of players) {
        if (v.readyState >= 2 && !from.has(v)) { from.set(v, v.currentTime); v.play().catch(() => {}); }
        if (from.has(v) && v.currentTime > from.get(v)) playing++;
      }
      if (players.length === count && playing === count) return done(performance.now() - started);
      if (performance.now() - started > 120000) return done(null);
      setTimeout(check, 5);
    };
    check();`, paths.length);
}

// Milliseconds of each of `calls` cached prepare_preview calls through the
// page's bridge, one after the other.
const throughBridge = (desktop, path) => desktop.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  (async () => {
    const times = [];
    for (let i = 0; i < arguments[1]; i++) {
      const start = performance.now();
      await window.__TORVEL_IPC__.invoke('prepare_preview', { inputPath: arguments[0] });
      times.push(performance.now() - start);
    }
    done(times);
  })().catch((error) => done(String(error)));`, path, calls);

// The same calls through one torvel-ipc on the same previews folder: each
// request is sent once the last answer is in.
async function throughIpc(dataHome, path) {
  const child = spawn(env.TORVEL_IPC_BIN, [], { env: { ...process.env, XDG_DATA_HOME: dataHome }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const answers = lines[Symbol.asyncIterator]();
  const times = [];
  for (let id = 1; id <= calls; id++) {
    const start = performance.now();
    child.stdin.write(`${JSON.stringify({ id, cmd: 'prepare_preview', args: { inputPath: path } })}\n`);
    for (;;) {
      const { value } = await answers.next();
      const answer = JSON.parse(value);
      if (answer.id !== id) continue; // an event line
      if (!('ok' in answer)) throw new Error(`torvel-ipc: ${value}`);
      break;
    }
    times.push(performance.now() - start);
  }
  child.stdin.end();
  await new Promise((resolve) => child.once('exit', resolve));
  return times;
}

// A whole torvel-ipc run per call: start, one cached answer, exit.
function freshIpcRuns(dataHome, path, count) {
  const request = `${JSON.stringify({ id: 1, cmd: 'prepare_preview', args: { inputPath: path } })}\n`;
  const times = [];
  for (let i = 0; i < count; i++) {
    const start = performance.now();
    const result = spawnSync(env.TORVEL_IPC_BIN, [], { input: request, env: { ...process.env, XDG_DATA_HOME: dataHome } });
    times.push(performance.now() - start);
    if (!result.stdout.toString().includes('"ok"')) throw new Error(`torvel-ipc: ${result.stdout}${result.stderr}`);
  }
  return times;
}

await runSignedIn('editors bench', async (desktop) => {
  const made = [];
  const cached = [];
  let paths;
  for (let run = 0; run < runs; run++) {
    // New files every run, so that their previews are made anew.
    const folder = join(desktop.root, `videos-${run}`);
    mkdirSync(folder, { recursive: true });
    paths = ['one', 'two', 'three'].map((name) => makeVideo(join(folder, `${name}.mp4`), 10, '640x360'));
    made.push(await untilAllPlay(desktop, paths));
    cached.push(await untilAllPlay(desktop, paths));
  }
  if ([...made, ...cached].includes(null)) throw new Error(`a preview did not play: made ${made}, cached ${cached}`);
  const memory = treeMemoryKb(desktop.driverProcess.pid, true);

  const bridge = await throughBridge(desktop, paths[0]);
  if (!Array.isArray(bridge)) throw new Error(`prepare_preview through the bridge: ${bridge}`);
  const ipc = await throughIpc(desktop.env.XDG_DATA_HOME, paths[0]);
  const fresh = freshIpcRuns(desktop.env.XDG_DATA_HOME, paths[0], 10);

  console.log(`three editors (10 s, 640x360 sources), from adding the videos to every preview playing (median of ${runs}):`);
  console.log(`  previews made:   ${fixed(median(made))} ms (runs: ${made.map((t) => fixed(t)).join(', ')})`);
  console.log(`  previews cached: ${fixed(median(cached))} ms (runs: ${cached.map((t) => fixed(t)).join(', ')})`);
  console.log(`memory while the three play: ${fixed(memory.kb / 1024, 1)} MB PSS (processes: ${[...new Set(memory.names)].join(', ')})`);
  console.log(`cached prepare_preview, median of ${calls} calls one after another:`);
  console.log(`  through the page's bridge:  ${fixed(median(bridge), 2)} ms`);
  console.log(`  through one torvel-ipc:     ${fixed(median(ipc), 2)} ms`);
  console.log(`  a whole torvel-ipc run:     ${fixed(median(fresh), 1)} ms (start, answer, exit; median of ${fresh.length})`);
});
