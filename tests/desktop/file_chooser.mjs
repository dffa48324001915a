// Drives the GTK file chooser as a user would. With no window manager under
// Xvfb the dialog is focused by hand; keys then go through XTEST to the
// focused window (keys sent with --window are ignored by GTK).
import { execFileSync } from 'node:child_process';
import { sleep, waitFor } from './harness.mjs';

function xdotool(desktop, args) {
  return execFileSync('xdotool', args, { env: desktop.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
}

function dialogWindow(desktop, title) {
  try {
    return xdotool(desktop, ['search', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0] || null;
  } catch {
    return null;
  }
}

async function focusDialog(desktop, title) {
  const window = await waitFor(`the "${title}" dialog`, async () => dialogWindow(desktop, title), 15000);
  xdotool(desktop, ['windowfocus', '--sync', window]);
  // The dialog fills its list after it is shown; keys sent earlier can be lost.
  await sleep(700);
  return { window, title };
}

// Without a window manager the server sends keys to the focused window or,
// once the focus has fallen back to the root, to the window under the
// pointer. On a heavily loaded machine keys meant for the dialog were seen
// to reach the page. Before each run of keys the dialog must still be open;
// it gets the pointer, and the focus again if it has lost it.
function keysToDialog(desktop, { window, title }) {
  if (dialogWindow(desktop, title) !== window) throw new Error(`the "${title}" dialog closed before all its keys were typed`);
  xdotool(desktop, ['mousemove', '--window', window, '5', '5']);
  let focus = '';
  try {
    focus = xdotool(desktop, ['getwindowfocus']);
  } catch {
    // No window has the focus.
  }
  if (focus !== window) {
    console.error(`file chooser: the focus was on ${focus || 'no window'}, not the "${title}" dialog; focusing it again`);
    xdotool(desktop, ['windowfocus', '--sync', window]);
  }
}

// Types `path` into the location field and presses Enter. A "/" opens the
// field (ctrl+L would hide it again in a dialog that remembers it shown);
// keys typed while it opens are lost, so the path is typed once it is there,
// over all of its text. The entry's inline completion, which selects what it
// adds, is deleted before Enter.
async function typeLocation(desktop, dialog, path) {
  keysToDialog(desktop, dialog);
  xdotool(desktop, ['type', '/']);
  await sleep(500);
  keysToDialog(desktop, dialog);
  xdotool(desktop, ['key', '--clearmodifiers', 'ctrl+a']);
  xdotool(desktop, ['type', '--delay', '15', path]);
  await sleep(400);
  keysToDialog(desktop, dialog);
  xdotool(desktop, ['key', 'Delete']);
  await sleep(100);
  xdotool(desktop, ['key', 'Return']);
}

async function closed(desktop, title) {
  await waitFor(`the "${title}" dialog to close`, async () => dialogWindow(desktop, title) === null, 15000);
}

// Chooses one file or folder by typing its path.
export async function chooseByTyping(desktop, title, path) {
  const dialog = await focusDialog(desktop, title);
  await typeLocation(desktop, dialog, path);
  await closed(desktop, title);
}

// Chooses a folder in the "Select Directory" dialog by typing its path. A
// folder chooser shown in its "Recent" view cannot accept a typed path, so
// the "Home" place (the second in the side bar) is clicked first.
export async function chooseFolder(desktop, path) {
  const title = 'Select Directory';
  const dialog = await focusDialog(desktop, title);
  xdotool(desktop, ['mousemove', '--window', dialog.window, '110', '59', 'click', '1']);
  await sleep(700);
  await typeLocation(desktop, dialog, path);
  await closed(desktop, title);
}

// Chooses every file the dialog lists in `folder`: the folder is typed, a
// click on the first row puts the list in focus, then ctrl+A and Enter.
export async function chooseAllIn(desktop, title, folder) {
  const dialog = await focusDialog(desktop, title);
  await typeLocation(desktop, dialog, folder.endsWith('/') ? folder : `${folder}/`);
  await sleep(800);
  keysToDialog(desktop, dialog);
  // The first row of the list, below the path bar and the column headers.
  xdotool(desktop, ['mousemove', '--window', dialog.window, '300', '83', 'click', '1']);
  await sleep(300);
  xdotool(desktop, ['key', '--clearmodifiers', 'ctrl+a']);
  await sleep(300);
  keysToDialog(desktop, dialog);
  xdotool(desktop, ['key', 'Return']);
  await closed(desktop, title);
}
