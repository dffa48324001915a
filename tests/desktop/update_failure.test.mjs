// An update check that fails leaves its text on the splash for the run: no
// release server answers at the test executable's update address (and its
// trust store exists only once the update test has made it, so the text is
// either failure).
import assert from 'node:assert/strict';
import { painted, run, sleep, waitFor } from './harness.mjs';

const statusText = (desktop) => desktop.script('return document.querySelector("[role=status]")?.textContent ?? null');

await run('update_failure', async (desktop) => {
  const shown = await waitFor('the update failure on the splash', async () => {
    const text = await statusText(desktop);
    return text && text.startsWith('Something went wrong during update. Error: ') ? text : null;
  }, 30000);
  assert.ok(shown.length > 'Something went wrong during update. Error: '.length);
  assert.ok(await desktop.script('return document.querySelector("img[alt=\'Torvel logo\']")?.getAttribute("width") === "160"'));
  await sleep(1500);
  assert.equal(await statusText(desktop), shown);
  assert.equal(await desktop.script('return document.querySelector("header") === null'), true);
  await painted(desktop);
  await desktop.screenshot('splash');
});
