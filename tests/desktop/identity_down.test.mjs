// A start while the identity service is down: nothing listens on its
// address at first (the connection is refused), and the splash says that it
// retries; 40 s later the service answers, and the next refresh of the
// 30-second timer opens the pages with the session left in "auth.json".
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { painted, run, sleep, waitFor } from './harness.mjs';
import { IdentityStub } from './identity_stub.mjs';
import { NoUpdateStub } from './update_stub.mjs';

const env = process.env;
const retrying = 'Cannot reach the sign-in service. Retrying…';
const statusText = (desktop) => desktop.script('return document.querySelector("[role=status]")?.textContent ?? null');
const cutMomentsShown = (desktop) => desktop.script('return document.querySelector(\'[data-page="cut-moments"]\') !== null');

const identity = new IdentityStub({
  clientId: env.TORVEL_TEST_AUTH_CLIENT_ID,
  redirectUri: `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect`,
});
identity.refreshTokens.add('refresh_left_by_an_earlier_run');
const updates = new NoUpdateStub();
await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);

try {
  await run('identity_down', async (desktop) => {
    await waitFor('the retry line on the splash', async () => (await statusText(desktop)) === retrying, 60000);
    assert.equal(await cutMomentsShown(desktop), false);
    await painted(desktop);
    await desktop.screenshot('identity-down');
    await sleep(Math.max(0, desktop.launchedAt + 40000 - Date.now()));
    assert.equal(await statusText(desktop), retrying);
    await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));
    // The next tick comes at most 30 s after the service is back.
    await waitFor('the Cut Moments page', () => cutMomentsShown(desktop), 45000);
    const posts = identity.requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body));
    assert.equal(posts.length, 1);
    assert.equal(posts[0].grant_type, 'refresh_token');
    assert.equal(posts[0].refresh_token, 'refresh_left_by_an_earlier_run');
    await painted(desktop);
    await desktop.screenshot('identity-back');
  }, [], {
    beforeLaunch: (desktop) => {
      mkdirSync(desktop.configDir, { recursive: true });
      writeFileSync(join(desktop.configDir, 'auth.json'), JSON.stringify({ refresh_token: 'refresh_left_by_an_earlier_run' }));
    },
  });
} finally {
  await identity.close().catch(() => {});
  await updates.close();
}
