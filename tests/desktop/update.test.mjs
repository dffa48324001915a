// Self-update in the real program. A copy of a test executable in a folder
// of its own is updated from the loopback release server
// (torvel-update-stub) with torvel-e2e-next, a 1.5.0 build:
// 1. the test page drives check and download_and_install, sees the
//    progress messages in order before the answer, and restarts;
// 2. the real front end updates at start-up and restarts by itself.
//    After either restart the same process runs the new file with the same
//    arguments and its own check finds nothing newer (no second download);
// 3. a release whose bytes do not match its signature is refused with its
//    text on the splash, and the executable stays as it was.
// The driver's session does not survive the restart: the restarted program
// is checked from outside, and no driver command may be waiting when the
// process is replaced.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const env = process.env;
const releasePath = '/torvel/1.5.0/torvel-1.5.0-linux-x86_64';
const manifestPath = '/torvel/latest.json';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const digest = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

async function until(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The release server, serving `artifact` as 1.5.0; its request lines.
async function startStub(extra = []) {
  const stub = spawn(env.TORVEL_UPDATE_STUB, ['--port', env.TORVEL_TEST_UPDATE_PORT, '--ca-out',
    env.TORVEL_TEST_UPDATE_CA_FILE, '--artifact', env.TORVEL_E2E_NEXT_BIN, '--version', '1.5.0', ...extra],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let text = '';
  stub.stdout.on('data', (chunk) => {
    text += chunk;
    let newline;
    while ((newline = text.indexOf('\n')) >= 0) {
      lines.push(text.slice(0, newline));
      text = text.slice(newline + 1);
    }
  });
  await until('the release server', () => lines.includes('ready'), 30000);
  return {
    requests: () => lines.filter((line) => line.startsWith('GET ')).map((line) => line.slice(4)),
    release: () => stub.stdin.write('release\n'),
    stop: () => new Promise((resolve) => {
      stub.once('exit', resolve);
      stub.stdin.end();
    }),
  };
}

// A copy of `binary` in a folder of its own: the file the update replaces.
function copyOf(binary) {
  const folder = mkdtempSync(join(tmpdir(), 'torvel-update-'));
  const path = join(folder, 'torvel');
  copyFileSync(binary, path);
  chmodSync(path, 0o755);
  return { folder, path };
}

// The pid whose executable is (or was, before the rename) `path`.
function pidOf(path) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = readlinkSync(`/proc/${entry}/exe`);
      if (exe === path || exe === `${path} (deleted)`) return Number(entry);
    } catch {
      // Another user's process, or one that just ended.
    }
  }
  return null;
}

const cmdline = (pid) => readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').slice(0, -1);

// Checked from outside once the program at `copy` restarted after its
// update: the same process runs the new file at the path, with the
// arguments it had, and its own check found nothing newer.
async function assertRestartedIntoTheRelease(stub, copy, before, pid, args) {
  await until('the restarted program to ask again', () => stub.requests().length >= 3, 90000);
  // A second download would follow the answer at once.
  await sleep(5000);
  assert.deepEqual(stub.requests(), [manifestPath, releasePath, manifestPath]);
  assert.equal(readlinkSync(`/proc/${pid}/exe`), copy.path);
  const now = statSync(copy.path);
  assert.notEqual(now.ino, before.ino);
  assert.equal(statSync(`/proc/${pid}/exe`).ino, now.ino);
  assert.deepEqual(cmdline(pid), args);
  assert.equal(digest(copy.path), digest(env.TORVEL_E2E_NEXT_BIN));
  assert.deepEqual(readdirSync(copy.folder), ['torvel']);
}

// Ends the restarted program, whose session is gone.
async function endProgram(copy, pid) {
  process.kill(pid, 'SIGTERM');
  await until('the program to end', () => pidOf(copy.path) === null, 30000);
}

// Loads the harness for `binary`: it reads TORVEL_BIN when loaded.
async function harnessFor(binary) {
  env.TORVEL_BIN = binary;
  return import(`./harness.mjs?binary=${encodeURIComponent(binary)}`);
}

let failed = false;
const scenario = async (name, body) => {
  try {
    await body();
    console.log(`${name}: passed`);
  } catch (error) {
    failed = true;
    console.error(`${name}: FAILED`);
    console.error(error);
  }
};

await scenario('update_and_restart_driven_by_the_page', async () => {
  const stub = await startStub();
  const copy = copyOf(env.TORVEL_TEST_PAGE_BIN);
  const before = statSync(copy.path);
  let pid = null;
  try {
    const { run } = await harnessFor(copy.path);
    await run('update_page', async (desktop) => {
      pid = pidOf(copy.path);
      const args = cmdline(pid);
      assert.deepEqual(args, [copy.path, '--automation', '', 'two words']);
      const seen = await desktop.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const ipc = window.__TORVEL_IPC__;
        const seen = [];
        ipc.invoke('plugin:updater|check').then((record) => {
          seen.push({ record });
          const onEvent = ipc.transformCallback((message) => seen.push({ message }));
          return ipc.invoke('plugin:updater|download_and_install', { rid: record.rid, onEvent });
        }).then((answer) => { seen.push({ answer }); done(seen); }, (error) => { seen.push({ error }); done(seen); });`);
      const record = seen[0].record;
      assert.equal(record.version, '1.5.0');
      assert.equal(record.currentVersion, '1.4.1');
      assert.deepEqual(seen.at(-1), { answer: null }, JSON.stringify(seen.at(-1)));
      const messages = seen.slice(1, -1).map((entry) => entry.message);
      const size = statSync(env.TORVEL_E2E_NEXT_BIN).size;
      assert.deepEqual(messages[0], { contentLength: size, event: 'Started' });
      assert.deepEqual(messages.at(-1), { event: 'Finished' });
      const progress = messages.slice(1, -1);
      assert.ok(progress.length > 0 && progress.every((m) => m.event === 'Progress' && m.chunkLength > 0));
      assert.equal(progress.reduce((sum, m) => sum + m.chunkLength, 0), size);
      // Installed, not yet running: the old process still runs the old file.
      assert.notEqual(statSync(copy.path).ino, before.ino);
      assert.equal(statSync(`/proc/${pid}/exe`).ino, before.ino);
      assert.deepEqual(stub.requests(), [manifestPath, releasePath]);
      // From a timer, so that this driver command has its answer first.
      await desktop.script("setTimeout(() => window.__TORVEL_IPC__.invoke('plugin:process|restart'), 200); return true;");
      await assertRestartedIntoTheRelease(stub, copy, before, pid, args);
      await endProgram(copy, pid);
      pid = null;
    }, ['', 'two words']);
  } finally {
    if (pid !== null) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    await stub.stop();
    rmSync(copy.folder, { recursive: true, force: true });
  }
});

await scenario('update_and_restart_at_start_up', async () => {
  // The manifest is answered only once the session is up: the front end
  // checks at start-up, and its restart must not replace the process while
  // the driver is still setting the session up.
  const stub = await startStub(['--hold']);
  const copy = copyOf(env.TORVEL_E2E_BIN);
  const before = statSync(copy.path);
  let pid = null;
  try {
    const { run } = await harnessFor(copy.path);
    await run('update_restart', async () => {
      await until('the check at start-up', () => stub.requests().length > 0, 60000);
      pid = pidOf(copy.path);
      const args = cmdline(pid);
      assert.deepEqual(args, [copy.path, '--automation']);
      // The front end downloads, installs and restarts by itself.
      stub.release();
      await assertRestartedIntoTheRelease(stub, copy, before, pid, args);
      await endProgram(copy, pid);
      pid = null;
    });
  } finally {
    if (pid !== null) {
      try { process.kill(pid, 'SIGTERM'); } catch { /* already gone */ }
    }
    await stub.stop();
    rmSync(copy.folder, { recursive: true, force: true });
  }
});

await scenario('update_refused_for_a_bad_signature', async () => {
  const stub = await startStub(['--tamper']);
  const copy = copyOf(env.TORVEL_E2E_BIN);
  const before = statSync(copy.path);
  const hash = digest(copy.path);
  try {
    const { painted, run, waitFor } = await harnessFor(copy.path);
    await run('update_bad_signature', async (desktop) => {
      const status = 'return document.querySelector("[role=status]")?.textContent ?? null';
      const shown = await waitFor('the refusal on the splash', async () => {
        const text = await desktop.script(status);
        return text && text.startsWith('Something went wrong') ? text : null;
      }, 60000);
      assert.equal(shown, 'Something went wrong during update. Error: update signature does not match the downloaded file');
      await painted(desktop);
      await desktop.screenshot('update_bad_signature');
    });
    assert.equal(statSync(copy.path).ino, before.ino);
    assert.equal(digest(copy.path), hash);
    assert.deepEqual(readdirSync(copy.folder), ['torvel']);
    assert.deepEqual(stub.requests(), [manifestPath, releasePath]);
  } finally {
    await stub.stop();
    rmSync(copy.folder, { recursive: true, force: true });
  }
});

if (failed) process.exitCode = 1;
