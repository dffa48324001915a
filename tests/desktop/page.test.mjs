// The window shows the test page from the embedded table, and the bridge
// answers: a back-end command, refused and unknown commands, the version.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { run, waitFor } from './harness.mjs';

const pageDir = new URL('./page/', import.meta.url);

await run('page', async (desktop) => {
  const { driver } = desktop;
  assert.equal(await driver.getCurrentUrl(), 'torvel-app://localhost/index.html');
  assert.equal(await driver.getTitle(), 'TORVEL');
  await waitFor('the bridge', async () => (await desktop.script("return document.getElementById('bridge-state').textContent")) === 'ready');

  // Files come from the embedded table, byte for byte, with their types; an
  // unknown route falls back to the entry page.
  const fetched = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    Promise.all(['/assets/test-page.js', '/cut-moments', '/'].map(async (path) => {
      const response = await fetch(path);
      return { status: response.status, type: response.headers.get('content-type'),
               csp: response.headers.get('content-security-policy'), text: await response.text() };
    })).then(done, (e) => done(String(e)));`);
  const index = readFileSync(new URL('index.html', pageDir), 'utf8');
  assert.equal(fetched[0].text, readFileSync(new URL('assets/test-page.js', pageDir), 'utf8'));
  assert.match(fetched[0].type, /^text\/javascript/);
  assert.equal(fetched[1].text, index);
  assert.match(fetched[1].type, /^text\/html/);
  assert.equal(fetched[2].text, index);
  assert.match(fetched[0].csp, /script-src 'self'/);

  // The front end's build settings: those of this test executable, the
  // same values its content security policy was made from, read-only.
  const settings = await desktop.script(`
    const ipc = window.__TORVEL_IPC__;
    const before = JSON.stringify(ipc.buildSettings);
    try { ipc.buildSettings.authApiBaseUrl = 'https://elsewhere.example'; } catch {}
    return { settings: ipc.buildSettings, frozen: Object.isFrozen(ipc.buildSettings),
             unchanged: before === JSON.stringify(ipc.buildSettings) };`);
  assert.deepEqual(settings, {
    settings: {
      analyticsApiKey: '',
      authApiBaseUrl: process.env.TORVEL_TEST_AUTH_API_BASE_URL,
      authClientId: process.env.TORVEL_TEST_AUTH_CLIENT_ID,
      websiteBaseUrl: process.env.TORVEL_TEST_WEBSITE_BASE_URL,
    },
    frozen: true,
    unchanged: true,
  });
  assert.match(process.env.TORVEL_TEST_AUTH_API_BASE_URL, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.ok(fetched[0].csp.includes(`connect-src 'self' ${process.env.TORVEL_TEST_AUTH_API_BASE_URL} `), fetched[0].csp);

  // The window's inner size.
  assert.deepEqual(await desktop.script('return [window.innerWidth, window.innerHeight]'), [1200, 800]);

  const videos = join(desktop.root, 'videos');
  mkdirSync(videos);
  writeFileSync(join(videos, 'a.mp4'), Buffer.alloc(10));
  writeFileSync(join(videos, 'b.MOV'), Buffer.alloc(5));
  writeFileSync(join(videos, 'notes.txt'), 'x');
  const stats = await desktop.invoke('get_videos_stats', {
    videos: ['a.mp4', 'b.MOV', 'notes.txt', 'missing.mp4'].map((name) => join(videos, name)),
  });
  assert.deepEqual(stats, { ok: { files_count: 2, total_bytes: 15 } });

  assert.deepEqual(await desktop.invoke('plugin:window|set_title', { value: 'x' }),
                   { err: 'Command plugin:window|set_title not allowed by ACL' });
  assert.deepEqual(await desktop.invoke('plugin:shell|execute', {}), { err: 'Command plugin:shell|execute not allowed by ACL' });
  assert.deepEqual(await desktop.invoke('Get_videos_stats', {}), { err: 'Command Get_videos_stats not found' });
  assert.deepEqual(await desktop.invoke('plugin:app|version'), { ok: '1.4.1' });
  assert.deepEqual(await desktop.invoke('plugin:window|set_focus'), { ok: null });
  assert.match((await desktop.invoke('plugin:shell|open', { path: 'file:///etc/passwd' })).err, /not allowed/);
  assert.match((await desktop.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })).err, /Not allowed/);
  const argError = await desktop.invoke('prepare_preview', {});
  assert.equal(argError.err,
    'invalid args `inputPath` for command `prepare_preview`: command prepare_preview missing required key inputPath');

  // Navigation away from the app's pages is refused.
  await desktop.script("window.location.href = 'https://example.invalid/'");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await driver.getCurrentUrl(), 'torvel-app://localhost/index.html');

  const shot = await desktop.screenshot('main-window');
  if (shot) console.log(`screenshot: ${shot}`);
});
