// The source build (no client id, as scripts/start.sh builds it) signs
// nobody in: after the start-up it shows the Cut Moments page without an
// account menu, and asks nothing of the identity service, neither at start
// nor on a timer; a stub on its configured address counts every request.
// No keyring runs: a build that keeps no tokens needs none.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { painted, run, sleep, waitFor } from './harness.mjs';
import { IdentityStub } from './identity_stub.mjs';

const env = process.env;
const identity = new IdentityStub({ clientId: '', redirectUri: `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect` });
await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));

try {
  await run('no_sign_in', async (desktop) => {
    assert.deepEqual(await desktop.script('return window.__TORVEL_IPC__.buildSettings'), {
      analyticsApiKey: '',
      authApiBaseUrl: env.TORVEL_TEST_AUTH_API_BASE_URL,
      authClientId: '',
      websiteBaseUrl: env.TORVEL_TEST_WEBSITE_BASE_URL,
    });
    await waitFor('the Cut Moments page', () =>
      desktop.script('return document.querySelector(\'[data-page="cut-moments"]\') !== null'), 60000);
    assert.equal(await desktop.script('return document.querySelector("header img[alt=\'Torvel logo\']") !== null'), true);
    assert.equal(await desktop.script('return document.querySelector("button[aria-label=Account]")'), null);
    assert.equal(await desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign In")'), false);
    await painted(desktop);
    await desktop.screenshot('no-sign-in');
    // Past the first tick of the refresh timer.
    await sleep(32000);
    assert.deepEqual(identity.requests, []);
    const asked = await desktop.script(
      'return performance.getEntriesByType("resource").map((entry) => entry.name).filter((name) => name.startsWith(arguments[0]))',
      env.TORVEL_TEST_AUTH_API_BASE_URL);
    assert.deepEqual(asked, []);
    assert.ok(await desktop.script('return document.querySelector(\'[data-page="cut-moments"]\') !== null'));
  }, [], {
    beforeLaunch: (desktop) => {
      desktop.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(desktop.root, 'no-bus')}`;
    },
  });
} finally {
  await identity.close();
}
