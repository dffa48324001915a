// Three moment editors in the real desktop program, beside headless
// Chromium playing the same preview files in three <video> elements. Run
// through bench/editors_bench.sh.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from '../tests/desktop/harness.mjs';
import { makeVideo } from '../tests/desktop/media.mjs';
import { clickText, waitForText } from '../tests/desktop/page_driver.mjs';
import { runSignedIn } from '../tests/desktop/signed_in.mjs';
import { descendants, loadAverage, median, removeFolder, treeMemoryKb, untilEnded } from './measure.mjs';

const env = process.env;
const runs = Number(env.EDITORS_BENCH_RUNS ?? 3);
const calls = 50;
const fixed = (value, digits = 0) => value.toFixed(digits);
// Long enough to keep playing through the reading made while they play.
const sourceSeconds = 30;
const settleMs = 3000;
const afterLeavingMs = 10000;
const giveBackMb = 20;

// A fresh Cut Moments page: the tabs unmount it, editors and all.
async function freshCutPage(desktop) {
  await clickText(desktop, 'Convert & Migrate', 'a');
  await waitForText(desktop, 'the Convert & Migrate page', (text) => text.includes('Convert & Migrate Videos'));
  await clickText(desktop, 'Cut Moments', 'a');
  await waitForText(desktop, 'the Cut Moments page', (text) => text.includes('Cut Video Moments') && !text.includes('Moments ('));
}

// Starts each of `count` players once it has data and resolves once every
// one's time has moved: the milliseconds since the call, or null after 120 s.
// `list` is a script expression for the players.
const untilPlayingScript = (list) => `const done = arguments[arguments.length - 1];
  const count = arguments[0];
  const started = performance.now();
  const from = new Map();
  const check = () => {
    const players = [...${list}];
    let playing = 0;
    for (const v of players) {
      if (v.readyState >= 2 && !from.has(v)) { from.set(v, v.currentTime); v.play().catch(() => {}); }
      if (from.has(v) && v.currentTime > from.get(v)) playing++;
    }
    if (players.length === count && playing === count) return done(performance.now() - started);
    if (performance.now() - started > 120000) return done(null);
    setTimeout(check, 5);
  };
  if (window.__beforePlaying) window.__beforePlaying();
  check();`;

const programPlayers = "document.querySelectorAll('section[aria-label] video')";

// Milliseconds from the click on "Add Video Files" (the dialog answered by
// the automation answer) to the moment every editor's preview plays.
async function addAndPlay(desktop, paths) {
  writeFileSync(desktop.dialogAnswer, JSON.stringify(paths));
  await desktop.script(`window.__beforePlaying = () => [...document.querySelectorAll('button')]
    .find((b) => b.textContent.trim() === 'Add Video Files').click();`);
  return desktop.driver.executeAsyncScript(untilPlayingScript(programPlayers), paths.length);
}

async function untilAllPlay(desktop, paths) {
  await freshCutPage(desktop);
  return addAndPlay(desktop, paths);
}

// The program with its web processes: everything below the WebDriver.
function programMemory(desktop) {
  const memory = treeMemoryKb(desktop.driverProcess.pid, true);
  const web = memory.processes.filter((p) => p.name.startsWith('WebKitWebProces'));
  const sum = (key) => web.reduce((total, p) => total + p[key], 0);
  const byName = new Map();
  for (const p of memory.processes) byName.set(p.name, (byName.get(p.name) ?? 0) + p.kb);
  return { kb: memory.kb, webKb: sum('kb'), webAnonKb: sum('anonKb'), webThreads: sum('threads'), names: memory.names, byName, load: loadAverage() };
}

// Serves a page with three <video> as the editors have them (muted, preload
// auto, controls, 288 px high, released when they go), the files with
// ranges; the page asks for its next step and reports when it is done with it.
async function videoServer(files) {
  const steps = [];
  const waiting = [];
  let reported = () => {};
  const page = `<!doctype html><html><head><meta charset="utf-8"><title>three videos</title></head><body style="margin:0">
<main id="players" style="display:flex;flex-direction:column;gap:12px;padding:16px"></main><script>
const main = document.getElementById('players');
const post = (what, value) => fetch('/report', { method: 'POST', body: JSON.stringify({ what, value }) });
const untilPlaying = (count) => new Promise((resolve) => { const arguments_ = [count, resolve]; (function () { ${untilPlayingScript("main.querySelectorAll('video')")} }).apply(null, arguments_); });
(async () => {
  await post('ready', null);
  for (;;) {
    const step = await (await fetch('/step')).text();
    if (step === 'add') {
      for (let i = 0; i < ${files.length}; i++) {
        const section = document.createElement('section');
        const video = document.createElement('video');
        Object.assign(video, { src: '/video/' + i, controls: true, preload: 'auto', muted: true, playsInline: true });
        video.style.cssText = 'height:288px;width:100%;background:#000;object-fit:contain';
        section.append(video);
        main.append(section);
      }
      await post('playing', await untilPlaying(${files.length}));
    } else if (step === 'leave') {
      // Released as the editors release theirs.
      for (const video of main.querySelectorAll('video')) { video.pause(); video.removeAttribute('src'); video.load(); }
      main.replaceChildren();
      await post('left', null);
    } else return;
  }
})();
</script></body></html>`;
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    if (path === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(page);
    } else if (path === '/step') {
      if (steps.length) response.end(steps.shift());
      else waiting.push(response);
    } else if (path === '/report') {
      let body = '';
      request.on('data', (c) => (body += c));
      request.on('end', () => { response.end(); reported(JSON.parse(body)); });
    } else if (/^\/video\/\d+$/.test(path) && files[Number(path.slice(7))]) {
      const file = files[Number(path.slice(7))];
      const size = statSync(file).size;
      const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
      let [start, end] = [0, size - 1];
      if (range) {
        start = range[1] === '' ? size - Number(range[2]) : Number(range[1]);
        end = range[1] !== '' && range[2] !== '' ? Math.min(Number(range[2]), size - 1) : size - 1;
      }
      const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
      if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
      response.writeHead(range ? 206 : 200, headers);
      createReadStream(file, { start, end }).pipe(response);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    next: (what) => new Promise((resolve) => (reported = (r) => (r.what === what ? resolve(r.value) : null))),
    step: (name) => (waiting.length ? waiting.shift().end(name) : steps.push(name)),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// A browser on the three-video page: memory before the videos, while the
// three play, and after they are removed from the page. `args(url,
// profile)`: its arguments, with a fresh profile folder.
async function browserRound(command, args, files, env = process.env) {
  const server = await videoServer(files);
  const profile = mkdtempSync(join(tmpdir(), 'torvel-bench-browser-'));
  const browser = spawn(command, args(server.url, profile), { stdio: 'ignore', env });
  const memory = () => ({ ...treeMemoryKb(browser.pid), load: loadAverage() });
  try {
    const ready = server.next('ready');
    await Promise.race([ready, sleep(60000).then(() => { throw new Error(`${command} did not load the page`); })]);
    await sleep(settleMs);
    const before = memory();
    const playing = server.next('playing');
    server.step('add');
    if ((await playing) === null) throw new Error(`a video did not play in ${command}`);
    await sleep(settleMs);
    const during = memory();
    const left = server.next('left');
    server.step('leave');
    await left;
    await sleep(afterLeavingMs);
    return { before, during, after: memory() };
  } finally {
    server.step('end');
    const below = descendants(browser.pid);
    browser.kill('SIGTERM');
    await new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.once('exit', resolve)));
    await untilEnded(below);
    await server.close();
    await removeFolder(profile);
  }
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

const chromiumArgs = (url, profile) => ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`, '--window-size=1200,800', url];
// The engine of the program alone, on the program's display: WebKitGTK's own
// small browser shows what the engine's players cost without the program.
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const miniBrowserArgs = (url) => ['--geometry=1200x800', url];

const mb = (kb) => fixed(kb / 1024, 1);
const at = (m) => `${mb(m.kb)} MB (load ${fixed(m.load, 2)})`;
const signed = (kb) => `${kb >= 0 ? '+' : ''}${mb(kb)}`;
const webLine = (m) => `web process ${mb(m.webKb)} MB, ${mb(m.webAnonKb)} MB of it anonymous, ${m.webThreads} threads`;

// One round: before the videos, while they play, and after leaving the page.
async function memoryRound(desktop) {
  const folder = join(desktop.root, 'videos-memory');
  mkdirSync(folder, { recursive: true });
  const paths = ['one', 'two', 'three'].map((name) => makeVideo(join(folder, `${name}.mp4`), sourceSeconds, '640x360'));
  // Previews made first, untimed: Chromium plays the same files.
  const previews = [];
  for (const path of paths) {
    const answer = await desktop.invoke('prepare_preview', { inputPath: path });
    if (!('ok' in answer)) throw new Error(`prepare_preview: ${answer.err}`);
    previews.push(answer.ok);
  }
  await freshCutPage(desktop);
  await sleep(settleMs);
  const before = programMemory(desktop);
  if ((await addAndPlay(desktop, paths)) === null) throw new Error('a preview did not play');
  await sleep(settleMs);
  const during = programMemory(desktop);
  const stillPlaying = await desktop.script(`return [...${programPlayers}].filter((v) => !v.paused && !v.ended).length`);
  await clickText(desktop, 'Convert & Migrate', 'a');
  await waitForText(desktop, 'the Convert & Migrate page', (text) => text.includes('Convert & Migrate Videos'));
  await sleep(afterLeavingMs);
  const after = programMemory(desktop);

  console.log(`memory, one round: three ${sourceSeconds} s 640x360 sources, PSS summed over the processes`);
  console.log(`  desktop program (torvel-e2e and everything it started: ${[...new Set(during.names)].join(', ')}):`);
  console.log(`    before the videos:        ${at(before)}; ${webLine(before)}`);
  console.log(`    three previews playing:   ${at(during)}; ${webLine(during)} (${stillPlaying} of 3 playing when read)`);
  console.log(`    ${afterLeavingMs / 1000} s after leaving:      ${at(after)}; ${webLine(after)}`);
  const change = (name) => `${name} ${signed((during.byName.get(name) ?? 0) - (before.byName.get(name) ?? 0))}`;
  console.log(`    added while playing, by process (MB): ${[...during.byName.keys()].map(change).join(', ')}`);
  const webBack = after.webKb - before.webKb;
  const sides = [];
  const chromium = env.EDITORS_BENCH_CHROMIUM;
  if (chromium) sides.push(['headless Chromium', () => browserRound(chromium, chromiumArgs, previews)]);
  else console.log('  headless Chromium: skipped (no chromium)');
  if (existsSync(miniBrowser)) {
    sides.push(['WebKitGTK MiniBrowser (the same engine, no program)', () => browserRound(miniBrowser, miniBrowserArgs, previews,
      { ...desktop.env, XDG_DATA_HOME: join(desktop.root, 'minibrowser'), XDG_CACHE_HOME: join(desktop.root, 'minibrowser') })]);
  }
  const added = { program: during.kb - before.kb };
  for (const [name, round] of sides) {
    const side = await round();
    added[name] = side.during.kb - side.before.kb;
    console.log(`  ${name}, the same preview files in three <video> (${[...new Set(side.during.names)].join(', ')}):`);
    console.log(`    before the videos:        ${at(side.before)}`);
    console.log(`    three videos playing:     ${at(side.during)}`);
    console.log(`    ${afterLeavingMs / 1000} s after removing them: ${at(side.after)} (${signed(side.after.kb - side.before.kb)} MB against before)`);
  }
  console.log(`  added by the three: ${Object.entries(added).map(([name, kb]) => `${name.split(' (')[0]} ${mb(kb)} MB`).join(', ')}`);
  if (chromium) console.log(`  ratio program / Chromium: ${fixed(added.program / added['headless Chromium'], 2)} (target ≤ 1.30)`);
  console.log(`  given back by the program: web process ${signed(webBack)} MB against before, all processes ${signed(after.kb - before.kb)} MB: ` +
    `${Math.abs(webBack) <= giveBackMb * 1024 ? 'yes' : 'no'} (within ${giveBackMb} MB)`);
}

await runSignedIn('editors bench', async (desktop) => {
  await memoryRound(desktop);
  if (runs === 0) return;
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

  const bridge = await throughBridge(desktop, paths[0]);
  if (!Array.isArray(bridge)) throw new Error(`prepare_preview through the bridge: ${bridge}`);
  const ipc = await throughIpc(desktop.env.XDG_DATA_HOME, paths[0]);
  const fresh = freshIpcRuns(desktop.env.XDG_DATA_HOME, paths[0], 10);

  console.log(`three editors (10 s, 640x360 sources), from adding the videos to every preview playing (median of ${runs}, load ${fixed(loadAverage(), 2)}):`);
  console.log(`  previews made:   ${fixed(median(made))} ms (runs: ${made.map((t) => fixed(t)).join(', ')})`);
  console.log(`  previews cached: ${fixed(median(cached))} ms (runs: ${cached.map((t) => fixed(t)).join(', ')})`);
  console.log(`cached prepare_preview, median of ${calls} calls one after another:`);
  console.log(`  through the page's bridge:  ${fixed(median(bridge), 2)} ms`);
  console.log(`  through one torvel-ipc:     ${fixed(median(ipc), 2)} ms`);
  console.log(`  a whole torvel-ipc run:     ${fixed(median(fresh), 1)} ms (start, answer, exit; median of ${fresh.length})`);
});
