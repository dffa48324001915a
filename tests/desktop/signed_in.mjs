// The real front end in the real program, signed in: a "no update" stub and
// the identity stand-in on their loopback ports, the system browser replaced
// by a recorder, and the sign-in done as a user does it (Sign In, then the
// website's return link handed over by a second launch). The program's
// dialogs read a scripted answer from `desktop.dialogAnswer` when that file
// exists (automation runs only, docs/bridge.md).
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { BrowserStandIn } from './browser_stand_in.mjs';
import { run, waitFor } from './harness.mjs';
import { IdentityStub } from './identity_stub.mjs';
import { NoUpdateStub } from './update_stub.mjs';

const env = process.env;

export async function runSignedIn(name, body) {
  const identity = new IdentityStub({
    clientId: env.TORVEL_TEST_AUTH_CLIENT_ID,
    redirectUri: `${env.TORVEL_TEST_WEBSITE_BASE_URL}/auth/redirect`,
  });
  const updates = new NoUpdateStub();
  await identity.listen(Number(env.TORVEL_TEST_AUTH_PORT));
  await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);
  let browser;
  try {
    await run(name, async (desktop) => {
      await waitFor('the Sign In screen', () =>
        desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign In")'), 60000);
      await desktop.driver.findElement(By.xpath("//button[normalize-space()='Sign In']")).click();
      await waitFor('the authorize address', () => browser.urls().length === 1);
      const challenge = new URL(browser.urls()[0]).searchParams.get('code_challenge');
      if ((await desktop.secondLaunch([`torvel://auth?code=${identity.issueCode(challenge)}`])) !== 0) {
        throw new Error('the second launch failed');
      }
      await waitFor('the Cut Moments page', () => desktop.script('return document.querySelector(\'[data-page="cut-moments"]\') !== null'), 30000);
      await body(desktop);
    }, [], {
      beforeLaunch: (desktop) => {
        browser = new BrowserStandIn(desktop.env, desktop.root);
        desktop.dialogAnswer = join(desktop.root, 'dialog-answer.json');
        desktop.env.TORVEL_AUTOMATION_DIALOG_ANSWER = desktop.dialogAnswer;
      },
    });
  } finally {
    await identity.close();
    await updates.close();
  }
}
