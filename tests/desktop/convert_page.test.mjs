// The Convert & Migrate page in the real program with the real back end and
// ffmpeg: choosing files (one of them not a video) and a folder, a batch
// with its progress to 100 %, a cancel in the middle of a batch, and a batch
// that removes its originals only once their outputs are written.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chooseAllIn, chooseFolder } from './file_chooser.mjs';
import { painted, sleep, waitFor } from './harness.mjs';
import { makeVideo, probe } from './media.mjs';
import { buttonState, clickText, finishes, pageText, shownPercentages, waitForText, watchJob } from './page_driver.mjs';
import { runSignedIn } from './signed_in.mjs';
import { holdToolWritingInto } from './tool_hold.mjs';

const lines = (text) => text.split('\n').filter((line) => line.startsWith('• '));

async function chooseDestination(desktop, folder) {
  await clickText(desktop, desktop.destinationShown ?? 'Select destination folder for converted videos');
  await chooseFolder(desktop, folder);
  await waitForText(desktop, `the folder ${folder}`, (text) => text.includes(folder));
  desktop.destinationShown = folder;
}

async function runToIdle(desktop, timeoutMs = 60000) {
  await waitFor('the job to end', async () => (await finishes(desktop)).length > 0, timeoutMs);
  await waitFor('the page to be idle', async () => (await buttonState(desktop, 'Process Videos')) !== 'absent');
  return (await finishes(desktop))[0];
}

await runSignedIn('convert_page', async (desktop) => {
  const root = desktop.root;
  const folder = (name) => {
    mkdirSync(join(root, name), { recursive: true });
    return join(root, name);
  };
  const videos = folder('videos');
  makeVideo(join(videos, 'a.mp4'), 4);
  makeVideo(join(videos, 'b.mov'), 4);
  writeFileSync(join(videos, 'notes.txt'), 'not a video');

  await clickText(desktop, 'Convert & Migrate', 'a');
  await waitForText(desktop, 'the Convert & Migrate page', (text) => text.includes('Convert & Migrate Videos'));
  assert.equal(await buttonState(desktop, 'Process Videos'), 'disabled');
  // The tabs and buttons fade between their looks: the shot waits for it.
  await painted(desktop);
  await desktop.screenshot('convert-idle-empty');

  // Three files, one of them not a video: the dialog's filter hides it, so
  // this choice comes from the automation answer.
  writeFileSync(desktop.dialogAnswer, JSON.stringify(['a.mp4', 'notes.txt', 'b.mov'].map((name) => join(videos, name))));
  await clickText(desktop, 'Select videos');
  let text = await waitForText(desktop, 'two counted videos', (t) => t.includes('Videos number: 2'));
  assert.deepEqual(lines(text), ['• a.mp4', '• notes.txt', '• b.mov']);
  const sizes = statSync(join(videos, 'a.mp4')).size + statSync(join(videos, 'b.mov')).size;
  assert.match(text, new RegExp(`Total size: ${sizes} bytes \\(`));

  // The same folder chosen in the dialog by the user: every listed file.
  await clickText(desktop, 'Select videos');
  await chooseAllIn(desktop, 'Select Video Files', videos);
  text = await waitForText(desktop, 'the two videos', (t) => lines(t).length === 2);
  assert.deepEqual(lines(text), ['• a.mp4', '• b.mov']);
  assert.match(text, /Videos number: 2/);

  const out = folder('out');
  await chooseDestination(desktop, out);
  assert.equal(await buttonState(desktop, 'Process Videos'), 'enabled');
  await painted(desktop);
  await desktop.screenshot('convert-idle');

  await watchJob(desktop, 'convert:finish');
  await clickText(desktop, 'Process Videos');
  const finish = await runToIdle(desktop);
  assert.equal(finish.ok, true, JSON.stringify(finish));
  assert.equal((await shownPercentages(desktop)).at(-1), '100%');
  assert.ok(!(await pageText(desktop)).includes('Processing'));
  assert.deepEqual(readdirSync(out).sort(), ['a.mp4', 'b.mp4']);
  for (const name of ['a.mp4', 'b.mp4']) {
    const read = probe(join(out, name));
    assert.deepEqual(read.streams.sort(), ['audio', 'video']);
    assert.ok(Math.abs(read.duration - 4) < 0.5, `${name}: ${read.duration}`);
  }

  // A cancel in the middle of a batch of re-encodes: the second file's
  // ffmpeg is held, so the job surely runs when "Cancel" is pressed, however
  // fast or slow the machine is. That file is longer, so that its pass is
  // found running; it is never converted to its end.
  const slow = folder('slow');
  const reencoded = ['-c:v', 'mpeg4', '-c:a', 'mp3'];
  for (const [name, seconds] of [['s1', 2], ['s2', 20], ['s3', 2]]) {
    makeVideo(join(slow, `${name}.avi`), seconds, '320x240', reencoded);
  }
  await clickText(desktop, 'Select videos');
  await chooseAllIn(desktop, 'Select Video Files', slow);
  await waitForText(desktop, 'the slow videos', (t) => t.includes('• s3.avi') && t.includes('Videos number: 3'));
  const cancelled = folder('cancelled');
  await chooseDestination(desktop, cancelled);
  await watchJob(desktop, 'convert:finish');
  const holding = holdToolWritingInto(cancelled, 60000, join(slow, 's2.avi'));
  await clickText(desktop, 'Process Videos');
  const held = await holding;
  try {
    await waitFor('"Cancel" to be enabled', async () => (await buttonState(desktop, 'Cancel')) === 'enabled', 30000);
    await waitFor('the page scrolled to its end', () =>
      desktop.script('return window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2'));
    await painted(desktop);
    await desktop.screenshot('convert-processing');
    assert.equal((await finishes(desktop)).length, 0, 'the batch ended while its ffmpeg was held');
    await clickText(desktop, 'Cancel');
    await waitFor('the page to be idle after the cancel', async () => (await buttonState(desktop, 'Process Videos')) !== 'absent');
  } finally {
    held.resume();
  }
  const end = await runToIdle(desktop);
  assert.equal(end.cancelled, true, JSON.stringify(end));
  assert.ok(!(await pageText(desktop)).includes('Processing'));
  // The first file is whole; the held one left nothing behind, and the
  // third was never begun.
  assert.deepEqual(readdirSync(cancelled), ['s1.mp4']);
  assert.ok(Math.abs(probe(join(cancelled, 's1.mp4')).duration - 2) < 0.5);

  // "Remove originals?": a source goes only once its output is complete.
  const originals = folder('originals');
  for (const name of ['r1', 'r2']) makeVideo(join(originals, `${name}.avi`), 3, '320x240', reencoded);
  await clickText(desktop, 'Select videos');
  await chooseAllIn(desktop, 'Select Video Files', originals);
  await waitForText(desktop, 'the originals', (t) => t.includes('• r2.avi') && t.includes('Videos number: 2'));
  const moved = folder('moved');
  await chooseDestination(desktop, moved);
  await clickText(desktop, 'Remove originals?');
  await watchJob(desktop, 'convert:finish');
  const seen = [];
  let watching = true;
  const watcher = (async () => {
    while (watching) {
      for (const name of ['r1', 'r2']) {
        if (!existsSync(join(originals, `${name}.avi`))) {
          const output = join(moved, `${name}.mp4`);
          seen.push({ name, size: existsSync(output) ? statSync(output).size : -1 });
        }
      }
      await sleep(20);
    }
  })();
  await clickText(desktop, 'Process Videos');
  const removed = await runToIdle(desktop);
  watching = false;
  await watcher;
  assert.equal(removed.ok, true, JSON.stringify(removed));
  assert.deepEqual(readdirSync(originals), []);
  assert.deepEqual(readdirSync(moved).sort(), ['r1.mp4', 'r2.mp4']);
  for (const { name, size } of seen) assert.equal(size, statSync(join(moved, `${name}.mp4`)).size, `${name} was removed before its output was complete`);
  // The list still shows the removed files until it is replaced.
  assert.deepEqual(lines(await pageText(desktop)), ['• r1.avi', '• r2.avi']);
});
