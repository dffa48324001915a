// Single instance and deep links: a link on the first launch's command line
// becomes the current link; a second launch with a link hands it over and
// exits 0, and the page hears "deep-link://new-url" with the scheme in lower
// case; a second launch without one brings the window forward, no event.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { run, sleep, waitFor } from './harness.mjs';

const received = (desktop) => desktop.script('return window.__torvelTestPage.deepLinks');
const hasFocus = (desktop) => desktop.script('return document.hasFocus()');

await run('deep_link', async (desktop) => {
  assert.deepEqual(await desktop.invoke('plugin:deep-link|get_current'), { ok: ['torvel://first?code=1'] });
  await waitFor('the page to listen', () => desktop.script('return window.__torvelTestPage.listening'));
  assert.deepEqual(await received(desktop), []);

  assert.equal(await desktop.secondLaunch(['TORVEL://auth?code=abc']), 0);
  await waitFor('the deep-link event', async () => (await received(desktop)).length === 1);
  assert.deepEqual(await received(desktop), [['torvel://auth?code=abc']]);
  assert.deepEqual(await desktop.invoke('plugin:deep-link|get_current'), { ok: ['torvel://auth?code=abc'] });

  // Not a hand-over of a link: another scheme, or a link plus one more argument.
  assert.equal(await desktop.secondLaunch(['https://example.invalid/?code=1']), 0);
  assert.equal(await desktop.secondLaunch(['torvel://auth?code=def', 'extra']), 0);

  // Another window takes the focus; a plain second launch brings ours back.
  const other = spawn('xmessage', ['-geometry', '+1250+0', 'another window'], { env: desktop.env, stdio: 'ignore' });
  try {
    // Named before it is shown, it cannot take the focus until then.
    const otherWindow = await waitFor('the other window', () => {
      try {
        return execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'xmessage'], { env: desktop.env })
          .toString().trim().split('\n')[0];
      } catch {
        return null;
      }
    });
    execFileSync('xdotool', ['windowfocus', '--sync', otherWindow], { env: desktop.env });
    await waitFor('our window to lose the focus', async () => !(await hasFocus(desktop)));
    const focusEvents = await desktop.script('return window.__torvelTestPage.focusEvents');
    assert.equal(await desktop.secondLaunch([]), 0);
    await waitFor('our window to come forward', () => hasFocus(desktop));
    assert.ok((await desktop.script('return window.__torvelTestPage.focusEvents')) > focusEvents);
  } finally {
    other.kill('SIGTERM');
  }
  await sleep(500);
  assert.deepEqual(await received(desktop), [['torvel://auth?code=abc']]);
  await desktop.screenshot('deep-link');

  // Fifty idle connections to the hand-over socket, each made again as soon
  // as it is dropped, do not hold up a second launch: its link arrives while
  // they stay.
  const idle = desktop.keepIdleConnections(50);
  try {
    const connected = await waitFor('50 idle connections', async () => idle.connected === 50, 30000).catch(() => false);
    assert.equal(await desktop.secondLaunch(['torvel://auth?code=idle'], 60000), 0);
    await waitFor('the link past the idle connections', async () => (await received(desktop)).length === 2, 30000);
    assert.ok(connected, `only ${idle.connected} of 50 idle connections could connect`);
  } finally {
    idle.stop();
  }
  assert.deepEqual(await received(desktop), [['torvel://auth?code=abc'], ['torvel://auth?code=idle']]);
}, ['TORVEL://first?code=1']);
