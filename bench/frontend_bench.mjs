// Start-up of the real front end in the desktop program (torvel-e2e with its
// loopback stubs): from the launch to the first paint of the splash and to
// the signed-in frame, and the resident memory of the program with its web
// processes; then the same pages in a headless Chromium when one is there.
// Run through bench/frontend_bench.sh.
import { spawn } from 'node:child_process';
import { readFileSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { Desktop, sleep, waitFor } from '../tests/desktop/harness.mjs';
import { BrowserStandIn } from '../tests/desktop/browser_stand_in.mjs';
import { IdentityStub } from '../tests/desktop/identity_stub.mjs';
import { NoUpdateStub } from '../tests/desktop/update_stub.mjs';
import { median, treeMemoryKb } from './measure.mjs';

const env = process.env;
const runs = Number(env.FRONTEND_BENCH_RUNS ?? 5);
const redirectUri = `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect`;

const signedInFrame = (desktop) =>
  desktop.script('return document.querySelector("header nav, nav") !== null && document.querySelector("[data-page]") !== null');

// The stages the program notes on standard error when asked to, in epoch ms.
const stageNames = ['launch', 'window mapped', 'web process up', 'page loaded'];
function startupStages(text) {
  const stages = {};
  for (const [, name, ms] of text.matchAll(/^torvel startup: (.+) ([0-9.]+)$/gm)) stages[name] ??= Number(ms);
  return stages;
}

async function desktopRuns(identity) {
  let browser;
  const desktop = await Desktop.start([], {
    env: { TORVEL_STARTUP_TRACE: '1' },
    beforeLaunch: (d) => (browser = new BrowserStandIn(d.env, d.root)),
  });
  const results = [];
  try {
    // One sign-in through the stubs; the keyring keeps the session for the later runs.
    await waitFor('the Sign In screen', () => desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign In")'), 60000);
    await desktop.script(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Sign In').click()`);
    await waitFor('the authorize address', () => browser.urls().length === 1);
    const challenge = new URL(browser.urls()[0]).searchParams.get('code_challenge');
    await desktop.secondLaunch([`torvel://auth?code=${identity.issueCode(challenge)}`]);
    await waitFor('the signed-in frame', () => signedInFrame(desktop), 60000);
    for (let run = 0; run < runs; run++) {
      const before = desktop.stderrText.length;
      await desktop.restart();
      await waitFor('the signed-in frame', () => signedInFrame(desktop), 60000);
      const seen = Date.now();
      // The paint entry may be recorded a little after the paint itself.
      const { origin, paint } = await waitFor('the first paint entry', () => desktop.script(
        `const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
         return paint ? { origin: performance.timeOrigin, paint: paint.startTime } : null;`), 10000).catch(() => ({ origin: 0, paint: null }));
      await sleep(1000);
      const memory = treeMemoryKb(desktop.driverProcess.pid, true);
      const stages = startupStages(desktop.stderrText.slice(before));
      const since = (ms) => (ms === undefined ? NaN : ms - desktop.launchedAt);
      results.push({
        splash: paint === null ? NaN : origin + paint - desktop.launchedAt, signedIn: seen - desktop.launchedAt, memory,
        stages: Object.fromEntries(stageNames.map((name) => [name, since(stages[name])])),
      });
    }
  } finally {
    await desktop.close();
  }
  return results;
}

// A bridge for a plain browser: tokens and settings in memory, no update.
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
  const started = performance.timeOrigin;
  const observer = new MutationObserver(() => {
    if (!document.querySelector('nav') || !document.querySelector('[data-page]')) return;
    observer.disconnect();
    const signedIn = started + performance.now();
    requestAnimationFrame(() => setTimeout(() => {
      const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
      fetch('/report', { method: 'POST', body: JSON.stringify({ splash: paint ? started + paint.startTime : null, signedIn }) });
    }, 0));
  });
  observer.observe(document, { childList: true, subtree: true });
})();`;

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

async function chromiumRuns(chromium, identity, dist) {
  const results = [];
  for (let run = 0; run < runs; run++) {
    const refresh = identity.tokens().refresh_token;
    let report;
    const reported = new Promise((resolve) => (report = resolve));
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
        response.end(benchBridge(env.TORVEL_TEST_AUTH_API_BASE_URL, env.TORVEL_TEST_AUTH_CLIENT_ID, env.TORVEL_TEST_WEBSITE_BASE_URL, refresh));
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
    const profile = mkdtempSync(join(tmpdir(), 'torvel-bench-chromium-'));
    const startedAt = Date.now();
    const browser = spawn(chromium, ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', `--user-data-dir=${profile}`,
      '--window-size=1200,800', `http://127.0.0.1:${server.address().port}/index.html`], { stdio: 'ignore' });
    try {
      const times = await Promise.race([reported, sleep(60000).then(() => { throw new Error('chromium did not report'); })]);
      await sleep(1000);
      const memory = treeMemoryKb(browser.pid);
      results.push({ splash: times.splash === null ? NaN : times.splash - startedAt, signedIn: times.signedIn - startedAt, memory });
    } finally {
      browser.kill('SIGTERM');
      await new Promise((resolve) => browser.once('exit', resolve));
      server.close();
      await sleep(500);
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }
  return results;
}

function summary(name, results) {
  const ms = (key) => median(results.map((r) => r[key])).toFixed(0);
  if (results[0].stages) {
    const stage = (key) => median(results.map((r) => r.stages[key])).toFixed(0);
    console.log(`${name} start-up, ms after the launch was asked for (median of ${results.length}): ` +
      `${stageNames.map((key) => `${key} ${stage(key)}`).join(', ')}, first paint ${ms('splash')}, signed-in frame ${ms('signedIn')}`);
  }
  const mb = (median(results.map((r) => r.memory.kb)) / 1024).toFixed(1);
  console.log(`${name}: first paint of the splash ${ms('splash')} ms, signed-in frame ${ms('signedIn')} ms, ` +
    `memory ${mb} MB (median of ${results.length}; processes: ${[...new Set(results.at(-1).memory.names)].join(', ')})`);
  return { splash: median(results.map((r) => r.splash)), signedIn: median(results.map((r) => r.signedIn)), kb: median(results.map((r) => r.memory.kb)) };
}

const identity = new IdentityStub({ clientId: env.TORVEL_TEST_AUTH_CLIENT_ID, redirectUri });
const updates = new NoUpdateStub();
await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));
await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);
try {
  const desktop = summary('desktop program', await desktopRuns(identity));
  const chromium = env.FRONTEND_BENCH_CHROMIUM;
  if (chromium && env.FRONTEND_BENCH_DIST) {
    const browser = summary('headless Chromium', await chromiumRuns(chromium, identity, env.FRONTEND_BENCH_DIST));
    console.log(`ratio desktop/Chromium: splash ${(desktop.splash / browser.splash).toFixed(2)}, ` +
      `signed-in ${(desktop.signedIn / browser.signedIn).toFixed(2)}, memory ${(desktop.kb / browser.kb).toFixed(2)}`);
  } else {
    console.log('headless Chromium: skipped (no chromium)');
  }
} finally {
  await identity.close();
  await updates.close();
}
