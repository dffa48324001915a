// The folder chooser opens in a real folder (the one asked for, else the
// home folder), so that a folder name typed into its location field is
// chosen with Enter, as a user would type where to save. Keys go through
// XTEST: no window manager runs on the bare display.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { run, sleep } from './harness.mjs';

// Asynchronous, so that the page's call is sent meanwhile.
async function xdotool(desktop, ...args) {
  const { stdout } = await promisify(execFile)('xdotool', args, { env: desktop.env, timeout: 30000 });
  return stdout.trim();
}

// Opens the chooser from the page, types `typed` + Enter in its location
// field, and resolves with the page's answer.
async function chooseByTyping(desktop, title, options, typed) {
  const answer = desktop.invoke('plugin:dialog|open', { options: { title, directory: true, ...options } });
  // Should a step below fail, the session's end fails the call too: that
  // must not end the test before it has cleaned up.
  answer.catch(() => {});
  // A window is named before it is shown, and cannot take the focus until then.
  const window = (await xdotool(desktop, 'search', '--sync', '--onlyvisible', '--name', `^${title}$`)).split('\n')[0];
  await xdotool(desktop, 'windowfocus', '--sync', window);
  // The dialog must be ready for keys before they are sent.
  await sleep(500);
  await xdotool(desktop, 'key', '--clearmodifiers', 'ctrl+l');
  await sleep(200);
  await xdotool(desktop, 'type', '--delay', '30', typed);
  await sleep(300);
  await xdotool(desktop, 'key', 'Return');
  return answer;
}

await run('folder_chooser', async (desktop) => {
  const home = desktop.env.HOME;
  mkdirSync(join(home, 'from-home'));
  // A second folder with no common prefix: with one subfolder alone, GTK
  // fills its name in after a typed "home/" and Enter would choose it.
  mkdirSync(join(home, 'elsewhere'));
  const videos = join(desktop.root, 'videos');
  mkdirSync(join(videos, 'clips'), { recursive: true });

  // No starting folder asked for: the home folder, not "Recent". A name
  // typed there is a folder of the home folder.
  assert.deepEqual(await chooseByTyping(desktop, 'Output folder', {}, 'from-home'),
                   { ok: join(home, 'from-home') });
  // A starting folder given: names are typed relative to it.
  assert.deepEqual(await chooseByTyping(desktop, 'Moments folder', { defaultPath: videos }, 'clips'),
                   { ok: join(videos, 'clips') });
  // A whole path typed works from anywhere.
  assert.deepEqual(await chooseByTyping(desktop, 'Any folder', { defaultPath: join(videos, 'clips') }, `${home}/`),
                   { ok: home });
});
