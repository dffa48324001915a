// Start-up files the program cannot go on with, one fresh start each: the
// splash (or, before the pages can render, the window) shows the failure
// text with the file's path in place of "Initializing...", the same text
// goes to standard error, and the file is left exactly as it was. A file the
// program can read, the user's own keys included, still starts.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { painted, run, waitFor } from './harness.mjs';
import { NoUpdateStub } from './update_stub.mjs';

const env = process.env;
const noKeyring = 'No Secret Service keyring answers, so the sign-in tokens cannot be kept: ';
const statusText = (desktop) => desktop.script('return document.querySelector("[role=status]")?.textContent ?? null');
const signInShown = (desktop) =>
  desktop.script('return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Sign In")');

// What a file is, down to its bytes: a folder or FIFO by its kind and inode.
function fingerprint(path) {
  const info = lstatSync(path);
  if (!info.isFile()) return `${info.isDirectory() ? 'folder' : info.isFIFO() ? 'fifo' : 'other'} ${info.ino}`;
  return `file ${info.mode.toString(8)} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`;
}

const text = (content) => (path) => writeFileSync(path, content);
const folder = (path) => mkdirSync(path);
const fifo = (path) => assert.equal(spawnSync('mkfifo', [path]).status, 0);
const notAnObject = (path) => `store file ${path} does not hold a JSON object`;
const notRegular = (path) => `store file ${path} is not a regular file`;

const rows = [
  { name: 'config-cut-short', file: 'config.json', make: text('{"cut-moments": {"format": "mov", "filenam'), shows: notAnObject },
  { name: 'config-trailing-comma', file: 'config.json', make: text('{"cut-moments": {"format": "mov"},\n}\n'), shows: notAnObject },
  {
    name: 'config-comment',
    file: 'config.json',
    make: text('// my settings\n{"default-moment-length": {"before": 5, "after": 5}}\n'),
    shows: notAnObject,
  },
  { name: 'config-empty', file: 'config.json', make: text(''), shows: notAnObject },
  { name: 'config-array', file: 'config.json', make: text('[1,2,3]'), shows: notAnObject },
  { name: 'config-folder', file: 'config.json', make: folder, shows: notRegular },
  { name: 'config-fifo', file: 'config.json', make: fifo, shows: notRegular },
  {
    name: 'config-analytics-null',
    file: 'config.json',
    make: text('{\n  "analytics": null,\n  "mine": "kept"\n}'),
    shows: (path) => `store file ${path}: "analytics" holds no device id`,
  },
  { name: 'auth-cut-short', file: 'auth.json', make: text('{"refresh_token": "r'), shows: notAnObject },
  { name: 'auth-folder', file: 'auth.json', make: folder, shows: notRegular },
  {
    name: 'auth-unreadable',
    file: 'auth.json',
    make: (path) => {
      writeFileSync(path, '{"refresh_token": "r"}');
      chmodSync(path, 0o000);
    },
    shows: (path) => `cannot read store file ${path}: Permission denied`,
    // The superuser reads any file whatever its mode.
    skip: process.getuid?.() === 0 ? 'run as root, who reads a file of mode 000' : null,
  },
  {
    name: 'no-secret-service',
    file: 'config.json',
    make: text('{"mine": 1}'),
    noBus: true,
    // The rest is the Secret Service library's own words.
    shows: () => noKeyring,
    prefixOnly: true,
  },
];

const updates = new NoUpdateStub();
await updates.listen(Number(env.TORVEL_TEST_UPDATE_PORT), env.TORVEL_TEST_UPDATE_CA_FILE);
try {
  for (const row of rows) {
    if (row.skip) {
      console.log(`startup_files ${row.name}: skipped (${row.skip})`);
      continue;
    }
    let path;
    let before;
    await run(`startup_files ${row.name}`, async (desktop) => {
      const expected = row.shows(path);
      const shown = await waitFor('the failure on the splash', async () => {
        const status = await statusText(desktop);
        const done = row.prefixOnly ? status?.startsWith(expected) && status.length > expected.length : status === expected;
        return done ? status : null;
      }, 60000);
      assert.equal(await desktop.script('return document.querySelector("header")'), null);
      await waitFor('the same text on standard error', async () => desktop.stderrText.includes(`error: ${shown}\n`));
      assert.equal(fingerprint(path), before);
      await painted(desktop);
      await desktop.screenshot(`startup-${row.name}`);
      await desktop.stop();
      assert.equal(fingerprint(path), before);
    }, [], {
      beforeLaunch: (desktop) => {
        mkdirSync(desktop.configDir, { recursive: true });
        path = join(desktop.configDir, row.file);
        row.make(path);
        before = fingerprint(path);
        if (row.noBus) desktop.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(desktop.root, 'no-bus')}`;
      },
    });
  }

  // A file the program can read still starts, the user's own key kept.
  await run('startup_files readable', async (desktop) => {
    await waitFor('the Sign In screen', () => signInShown(desktop), 60000);
    const settings = JSON.parse(readFileSync(join(desktop.configDir, 'config.json'), 'utf8'));
    assert.equal(settings.mine, 'kept');
    assert.deepEqual(settings['cut-moments'], { format: 'mov' });
    assert.deepEqual(Object.keys(settings).sort(), ['analytics', 'convert-migrate', 'cut-moments', 'default-moment-length', 'mine']);
  }, [], {
    beforeLaunch: (desktop) => {
      mkdirSync(desktop.configDir, { recursive: true });
      writeFileSync(join(desktop.configDir, 'config.json'), '{"mine": "kept", "cut-moments": {"format": "mov"}}');
    },
  });
} finally {
  await updates.close();
}
