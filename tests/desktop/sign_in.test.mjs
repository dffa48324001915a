// Sign-in in the real program with the real front end: the first start
// writes the settings and asks to sign in; the authorize address goes to the
// system browser; a second launch with the returned code signs in; a restart
// signs in again through the stored refresh token; "Log Out" opens the
// service's log-out page and asks to sign in again.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { BrowserStandIn } from './browser_stand_in.mjs';
import { painted, run, waitFor } from './harness.mjs';
import { IdentityStub } from './identity_stub.mjs';
import { NoUpdateStub } from './update_stub.mjs';

const env = process.env;
const authBase = env.TORVEL_TEST_AUTH_API_BASE_URL;
const clientId = env.TORVEL_TEST_AUTH_CLIENT_ID;
const redirectUri = `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect`;

const buttonWithText = (desktop, text) =>
  desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === arguments[0])', text);
const signInShown = (desktop) => buttonWithText(desktop, 'Sign In');
const signedInFrame = (desktop) =>
  desktop.script(`return document.querySelector('header img[alt="Torvel logo"]') !== null &&
    [...document.querySelectorAll('nav a')].map((a) => a.textContent).join('|') === 'Cut Moments|Convert & Migrate' &&
    document.querySelector('[data-page="cut-moments"]') !== null`);
const click = async (desktop, xpath) => (await desktop.driver.findElement(By.xpath(xpath))).click();
const grants = (identity) =>
  identity.requests.filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body).grant_type);

const identity = new IdentityStub({ clientId, redirectUri });
const updates = new NoUpdateStub();
await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));
await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);
let browser;

try {
  await run('sign_in', async (desktop) => {
    // First start: the defaults are written, nobody is signed in.
    await waitFor('the Sign In screen', () => signInShown(desktop), 30000);
    const settingsFile = join(desktop.configDir, 'config.json');
    assert.ok(existsSync(settingsFile));
    const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
    assert.deepEqual(Object.keys(settings).sort(), ['analytics', 'convert-migrate', 'cut-moments', 'default-moment-length']);
    assert.deepEqual(settings['convert-migrate'], { format: 'mp4', filenamePattern: '{original_name}' });
    assert.deepEqual(settings['cut-moments'], { format: 'mp4', filenamePattern: '{moment_number}-{moment_name}' });
    assert.deepEqual(settings['default-moment-length'], { before: 10, after: 10 });
    assert.match(settings.analytics.deviceId, /^[A-Za-z0-9_-]{21}$/);
    assert.deepEqual(updates.requests, ['/torvel/latest.json']);
    await painted(desktop);
    await desktop.screenshot('sign-in');

    // Sign In: the authorize address is handed to the system browser.
    await click(desktop, "//button[normalize-space()='Sign In']");
    await waitFor('the authorize address to be opened', () => browser.urls().length === 1);
    const authorize = new URL(browser.urls()[0]);
    assert.equal(authorize.origin + authorize.pathname, `${authBase}/user_management/authorize`);
    assert.deepEqual([...authorize.searchParams.keys()],
      ['client_id', 'redirect_uri', 'response_type', 'code_challenge', 'code_challenge_method', 'provider']);
    const query = Object.fromEntries(authorize.searchParams);
    assert.equal(query.client_id, clientId);
    assert.equal(query.redirect_uri, redirectUri);
    assert.equal(query.response_type, 'code');
    assert.equal(query.code_challenge_method, 'S256');
    assert.equal(query.provider, 'authkit');
    assert.match(query.code_challenge, /^[A-Za-z0-9_-]{43}$/);
    assert.ok(await signInShown(desktop));

    // The website hands the code back through a second launch.
    const code = identity.issueCode(query.code_challenge);
    assert.equal(await desktop.secondLaunch([`torvel://auth?code=${code}`]), 0);
    await waitFor('the signed-in frame', () => signedInFrame(desktop), 20000);
    assert.ok(identity.requests.some((r) => r.method === 'OPTIONS' && r.path === '/user_management/authenticate'));
    assert.deepEqual(grants(identity), ['authorization_code']);
    await painted(desktop);
    await desktop.screenshot('signed-in');

    // A new run signs in with the stored refresh token.
    await desktop.restart();
    await waitFor('the signed-in frame after a restart', () => signedInFrame(desktop), 30000);
    assert.deepEqual(grants(identity), ['authorization_code', 'refresh_token']);

    // Log Out: the log-out page of the session, then Sign In.
    await click(desktop, "//button[@aria-label='Account']");
    await click(desktop, "//button[normalize-space()='Log Out']");
    await waitFor('the log-out address to be opened', () => browser.urls().length === 2);
    assert.equal(browser.urls()[1], `${authBase}/user_management/sessions/logout?session_id=${identity.sessionId}`);
    await waitFor('the Sign In screen after Log Out', () => signInShown(desktop));

    // The tokens are gone: the next run asks to sign in without a request.
    const posts = grants(identity).length;
    await desktop.restart();
    await waitFor('the Sign In screen of the next run', () => signInShown(desktop), 30000);
    assert.equal(grants(identity).length, posts);
  }, [], { beforeLaunch: (desktop) => (browser = new BrowserStandIn(desktop.env, desktop.root)) });
} finally {
  await identity.close();
  await updates.close();
}
