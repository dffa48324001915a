// Launch to first paint of the real front end: the desktop program
// (torvel-e2e with its loopback stubs, signed in) against Chromium --app
// showing the same built pages on one private display, in turns. The first
// paint is the page's own record on both sides (the first-contentful-paint
// and navigation entries), against the wall clock of the spawn. Chromium and
// the program's stages are timed as spawned directly; the page timing of the
// program needs a WebDriver session, which only a launch by the WebDriver
// gets, so it is counted from the program's own start.
// Run through bench/frontend_bench.sh.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { binary, Desktop, sleep, waitFor } from '../tests/desktop/harness.mjs';
import { BrowserStandIn } from '../tests/desktop/browser_stand_in.mjs';
import { IdentityStub } from '../tests/desktop/identity_stub.mjs';
import { NoUpdateStub } from '../tests/desktop/update_stub.mjs';
import { closeDesktop, descendants, loadAverage, median, removeFolder, spread, treeMemoryKb, untilEnded } from './measure.mjs';

const env = process.env;
const pairs = Math.max(5, Number(env.FRONTEND_BENCH_RUNS ?? 5));
const redirectUri = `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect`;
// Memory is read this long after the page has loaded, on both sides.
const settleMs = 2000;

// The page's own record of its start, in epoch ms; null until the first
// contentful paint is recorded. The same text runs in both browsers.
const pageTimesFunction = `function pageTimes() {
  const origin = performance.timeOrigin;
  const nav = performance.getEntriesByType('navigation')[0];
  const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
  if (!nav || !paint || nav.loadEventEnd === 0) return null;
  return { navigationStart: origin, responseEnd: origin + nav.responseEnd, domContentLoaded: origin + nav.domContentLoadedEventEnd,
           load: origin + nav.loadEventEnd, firstPaint: origin + paint.startTime,
           signedIn: document.querySelector('nav') !== null && document.querySelector('[data-page]') !== null };
}`;

const signedInFrame = (desktop) =>
  desktop.script('return document.querySelector("nav") !== null && document.querySelector("[data-page]") !== null');

// The stages the program notes on standard error when asked to, in epoch ms.
const traceStages = ['launch', 'window mapped', 'web process up', 'page loaded'];
function startupStages(text) {
  const stages = {};
  // The last launch counts: a launch that lost its inspector port is made again.
  for (const [, name, ms] of text.matchAll(/^torvel startup: (.+) ([0-9.]+)$/gm)) stages[name] = Number(ms);
  return stages;
}

// Spawns `command`, runs `body` with it, then ends it and all below it.
async function withProcess(command, args, options, body) {
  const launchedAt = Date.now();
  const child = spawn(command, args, options);
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    return await body(child, launchedAt, exited);
  } finally {
    const below = descendants(child.pid);
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(10000)]);
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    await untilEnded(below);
  }
}

// A WebDriver cannot attach to a program that is already running (it gets a
// blank view of its own), so the page's timing is read in a launch made by
// the WebDriver; `launch` (the program's own first stage) tells where its
// process started.
async function driverRun(desktop) {
  const load = loadAverage();
  const before = desktop.stderrText.length;
  await desktop.launch();
  const times = await waitFor('the page timing', () => desktop.script(`${pageTimesFunction}; return pageTimes();`), 30000);
  const stages = startupStages(desktop.stderrText.slice(before));
  await desktop.stop();
  await waitFor('the program to end', async () => !(await desktop.instanceListening()), 30000);
  const since = (ms) => (typeof ms === 'number' ? ms - stages.launch : ms);
  return {
    load,
    requestToLaunch: stages.launch - desktop.launchedAt,
    stages: Object.fromEntries(traceStages.map((name) => [name, since(stages[name])])),
    times: Object.fromEntries(Object.entries(times).map(([k, v]) => [k, since(v)])),
  };
}

// The program spawned as a user starts it (no automation, no inspector):
// its own stages from the spawn, and its memory once the page has loaded.
async function plainRun(desktop) {
  const load = loadAverage();
  const runEnv = { ...desktop.env, TORVEL_STARTUP_TRACE: '1' };
  const result = await withProcess(binary, [], { env: runEnv, stdio: ['ignore', 'ignore', 'pipe'] }, async (child, launchedAt) => {
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    await waitFor('the page loaded', () => startupStages(stderr)['page loaded'] !== undefined || child.exitCode !== null, 60000);
    if (child.exitCode !== null) throw new Error(`the program exited with ${child.exitCode}: ${stderr}`);
    await sleep(settleMs);
    return { launchedAt, stages: startupStages(stderr), memory: treeMemoryKb(child.pid) };
  });
  // The next launch must not find this one still listening for hand-overs.
  await waitFor('the program to end', async () => !(await desktop.instanceListening()), 30000);
  return {
    load,
    spawnToLaunch: result.stages.launch - result.launchedAt,
    stages: Object.fromEntries(traceStages.map((name) => [name, result.stages[name] - result.launchedAt])),
    kb: result.memory.kb,
    names: result.memory.names,
  };
}

// A bridge for a plain browser: tokens and settings in memory, no update;
// it posts the page's timing once the first paint is recorded.
const benchBridge = (authBase, clientId, websiteBase, refreshToken) => `(() => {
  const stores = new Map(); let rid = 0; const tokens = new Map([['refresh_token', ${JSON.stringify(refreshToken)}]]);
  const callbacks = new Map(); let next = 1;
  const answers = {
    'plugin:token-store|get': (a) => tokens.get(a.name) ?? null,
    'plugin:token-store|set': (a) => { tokens.set(a.name, a.value); return null; },
    'plugin:token-store|delete': (a) => { tokens.delete(a.name); return null; },
    'plugin:store|load': (a) => { stores.set(++rid, new Map()); return rid; },
    'plugin:store|get': (a) => stores.get(a.rid).has(a.key) ? [stores.get(a.rid).get(a.key), true] : [null, false],
    'plugin:store|set': (a) => { stores.get(a.rid).set(a.key, a.value); return null; },
    'plugin:store|delete': (a) => stores.get(a.rid).delete(a.key),
    'plugin:store|save': () => null,
    'plugin:app|version': () => '1.4.1',
    'plugin:updater|check': () => null,
    'plugin:event|listen': () => next++,
    'plugin:event|unlisten': () => null,
  };
  const invoke = async (cmd, args = {}) => { const f = answers[cmd]; if (!f) throw 'Command ' + cmd + ' not found'; return f(args); };
  window.__TORVEL_IPC__ = Object.freeze({
    invoke,
    listen: async (event, handler) => { await invoke('plugin:event|listen', { event }); return async () => {}; },
    transformCallback: (fn) => { callbacks.set(next, fn); return next++; },
    convertFileSrc: async (path) => path,
    buildSettings: Object.freeze({ analyticsApiKey: '', authApiBaseUrl: ${JSON.stringify(authBase)}, authClientId: ${JSON.stringify(clientId)}, websiteBaseUrl: ${JSON.stringify(websiteBase)} }),
  });
  ${pageTimesFunction}
  const report = () => {
    const times = pageTimes();
    if (times === null) return setTimeout(report, 100);
    fetch('/report', { method: 'POST', body: JSON.stringify(times) });
  };
  setTimeout(report, 100);
})();`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml' };

// Serves the built pages with the bench bridge; `reported()` resolves with
// the next page's timing.
async function pageServer(dist, bridgeText) {
  let report = () => {};
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    if (path === '/report') {
      let body = '';
      request.on('data', (c) => (body += c));
      request.on('end', () => { response.end(); report(JSON.parse(body)); });
      return;
    }
    if (path === '/bench-bridge.js') {
      response.writeHead(200, { 'Content-Type': 'text/javascript' });
      response.end(bridgeText());
      return;
    }
    const file = join(dist, normalize(path === '/' ? '/index.html' : path));
    if (!file.startsWith(dist) || !existsSync(file)) { response.writeHead(404); response.end(); return; }
    let content = readFileSync(file);
    if (file.endsWith('index.html')) content = content.toString().replace('<head>', '<head><script src="/bench-bridge.js"></script>');
    response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(content);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    reported: () => new Promise((resolve) => (report = resolve)),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// One profile for every run, made by a first, untimed run: the program too
// starts with its folders in place. Anything not on 127.0.0.1 goes to a
// closed loopback port.
const chromiumArgs = (profile, url) => [
  `--app=${url}`, '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--no-default-browser-check', '--disable-crash-reporter', '--password-store=basic',
  '--proxy-server=http://127.0.0.1:9', `--user-data-dir=${profile}`, '--window-size=1200,800',
];

async function chromiumRun(chromium, desktop, server, profile) {
  const load = loadAverage();
  return withProcess(chromium, chromiumArgs(profile, server.url), { env: desktop.env, stdio: 'ignore' }, async (child, launchedAt, exited) => {
    const reported = server.reported();
    const times = await Promise.race([reported, exited.then(() => { throw new Error('chromium exited'); }),
      sleep(60000).then(() => { throw new Error('chromium did not report'); })]);
    await sleep(settleMs);
    const memory = treeMemoryKb(child.pid);
    return {
      load,
      times: Object.fromEntries(Object.entries(times).map(([k, v]) => [k, typeof v === 'number' ? v - launchedAt : v])),
      kb: memory.kb,
      names: memory.names,
    };
  });
}

async function signIn(desktop, browser, identity) {
  await waitFor('the Sign In screen', () => desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign In")'), 60000);
  await desktop.script(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign In').click()`);
  await waitFor('the authorize address', () => browser.urls().length === 1);
  const challenge = new URL(browser.urls()[0]).searchParams.get('code_challenge');
  await desktop.secondLaunch([`torvel://auth?code=${identity.issueCode(challenge)}`]);
  await waitFor('the signed-in frame', () => signedInFrame(desktop), 60000);
}

const pageStages = [['navigationStart', 'navigation start'], ['responseEnd', 'document received'],
  ['domContentLoaded', 'DOM content loaded'], ['load', 'load event'], ['firstPaint', 'first paint']];

function report(program, plain, browser) {
  const line = (label, values) => console.log(`    ${label.padEnd(22)} ${spread(values)} ms`);
  console.log(`launch to first paint, ${pairs} rounds in turns (program by the WebDriver, Chromium, program spawned directly):`);
  console.log('  desktop program spawned directly, as a user starts it (its own stages), ms after the spawn:');
  for (const name of traceStages) line(name, plain.map((r) => r.stages[name]));
  console.log('  desktop program launched by the WebDriver (its stages, then the page timing), ms after its process started:');
  for (const name of traceStages.slice(1)) line(name, program.map((r) => r.stages[name]));
  for (const [key, label] of pageStages) line(label, program.map((r) => r.times[key]));
  console.log(`    (not counted: the WebDriver took ${spread(program.map((r) => r.requestToLaunch))} ms from the session request to the program's start)`);
  console.log('  Chromium --app (the same pages from 127.0.0.1, the bridge in memory), ms after the spawn:');
  for (const [key, label] of pageStages) line(label, browser.map((r) => r.times[key]));
  const m = (runs, value) => median(runs.map(value));
  const programPaint = m(plain, (r) => r.stages.launch) + m(program, (r) => r.times.firstPaint);
  const browserPaint = m(browser, (r) => r.times.firstPaint);
  console.log(`  first paint after the spawn: program ${programPaint.toFixed(0)} ms (spawn to its start, spawned directly, ` +
    `+ its start to first paint), Chromium ${browserPaint.toFixed(0)} ms; ratio of medians program / Chromium ${(programPaint / browserPaint).toFixed(3)}`);
  const loaded = (runs) => m(runs, (r) => r.stages['page loaded'] - r.stages.launch);
  console.log(`  start to page loaded: spawned directly ${loaded(plain).toFixed(0)} ms, by the WebDriver ${loaded(program).toFixed(0)} ms`);
  const mb = (runs) => `${spread(runs.map((r) => r.kb / 1024), 1)} MB`;
  console.log(`memory ${settleMs} ms after the page loaded (PSS summed over the process and all below it):`);
  console.log(`  desktop program spawned directly: ${mb(plain)} (${[...new Set(plain.at(-1).names)].join(', ')})`);
  console.log(`  Chromium:                         ${mb(browser)} (${[...new Set(browser.at(-1).names)].join(', ')})`);
  const signedIn = (runs) => runs.filter((r) => r.times.signedIn).length;
  console.log(`signed-in frame up when the timing was read: program ${signedIn(program)}/${pairs}, Chromium ${signedIn(browser)}/${pairs}`);
  const loads = (runs) => spread(runs.map((r) => r.load), 2);
  console.log(`load average (1 min) at the launches: program by the WebDriver ${loads(program)}, Chromium ${loads(browser)}, ` +
    `program spawned directly ${loads(plain)}`);
}

const chromium = env.FRONTEND_BENCH_CHROMIUM;
const dist = env.FRONTEND_BENCH_DIST;
if (!chromium || !dist) throw new Error('FRONTEND_BENCH_CHROMIUM and FRONTEND_BENCH_DIST must be set (bench/frontend_bench.sh)');
const identity = new IdentityStub({ clientId: env.TORVEL_TEST_AUTH_CLIENT_ID, redirectUri });
const updates = new NoUpdateStub();
await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));
await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);
let desktop;
let server;
const profile = mkdtempSync(join(tmpdir(), 'torvel-bench-chromium-'));
try {
  let browser;
  desktop = await Desktop.start([], { env: { TORVEL_STARTUP_TRACE: '1' }, beforeLaunch: (d) => (browser = new BrowserStandIn(d.env, d.root)) });
  await signIn(desktop, browser, identity);
  await desktop.stop();
  server = await pageServer(dist, () => benchBridge(env.TORVEL_TEST_AUTH_API_BASE_URL, env.TORVEL_TEST_AUTH_CLIENT_ID,
    env.TORVEL_TEST_WEBSITE_BASE_URL, identity.tokens().refresh_token));
  // Untimed: each side's caches and profile made once.
  await plainRun(desktop);
  await chromiumRun(chromium, desktop, server, profile);
  const program = [];
  const plain = [];
  const browserRuns = [];
  for (let i = 0; i < pairs; i++) {
    program.push(await driverRun(desktop));
    browserRuns.push(await chromiumRun(chromium, desktop, server, profile));
    plain.push(await plainRun(desktop));
  }
  report(program, plain, browserRuns);
} finally {
  if (server) await server.close();
  await identity.close();
  await updates.close();
  if (desktop) await closeDesktop(desktop);
  await removeFolder(profile);
}
