// The Cut Moments page in the real program with the real back end and
// ffmpeg: two videos whose previews play in the web view, moments added at
// two positions and edited, "Go to Moment", a cut whose clips are named by
// the pattern, removing a video, a new default length, and a tab switch in
// the middle of a cut.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { chooseAllIn, chooseFolder } from './file_chooser.mjs';
import { painted, sleep, waitFor } from './harness.mjs';
import { makeVideo, probe } from './media.mjs';
import { clickText, finishes, pageText, waitForText, watchJob } from './page_driver.mjs';
import { runSignedIn } from './signed_in.mjs';
import { holdToolWritingInto } from './tool_hold.mjs';

// A key frame every second, so that copied clips start where asked.
const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac'];

const editor = (desktop, name) => desktop.driver.findElement(By.css(`section[aria-label="${name}"]`));
const cards = async (desktop, name) => (await editor(desktop, name)).findElements(By.css('[data-testid="moment-card"]'));
const player = (name) => `document.querySelector('section[aria-label="${name}"] video')`;
const startLabel = (desktop) =>
  desktop.script(`const b = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('Process All'));
    return b ? [b.textContent, b.disabled] : null;`);

// Plays the editor's preview in the web view until its time moves, then
// pauses it, as a user who has seen it play would.
async function playing(desktop, name) {
  await waitFor(`the preview of ${name}`, () => desktop.script(`const v = ${player(name)}; return v !== null && v.readyState >= 2;`), 60000);
  const start = await desktop.script(`const v = ${player(name)}; v.play(); return v.currentTime;`);
  await waitFor(`${name} to play`, () => desktop.script(`return ${player(name)}.currentTime > arguments[0] + 0.3;`, start), 15000);
  await desktop.script(`${player(name)}.pause()`);
}

// Moves the player as a user scrubbing would, then adds a moment there. The
// player is paused first and the seek asked again until it has landed, so
// that the position the button takes is the one asked for.
async function addMomentAt(desktop, name, seconds, label) {
  const section = await editor(desktop, name);
  let state;
  let asked = 0;
  await waitFor(`${name} paused at ${seconds} s`, async () => {
    state = await desktop.script(`const v = ${player(name)};
      return { time: v.currentTime, paused: v.paused, seeking: v.seeking, ready: v.readyState };`);
    if (state.paused && !state.seeking && Math.abs(state.time - seconds) <= 0.05) return true;
    // A seek the player has not finished after a while is asked again: the
    // web view's player can drop one.
    if (!state.seeking || Date.now() - asked > 3000) {
      asked = Date.now();
      await desktop.script(`const v = ${player(name)}; v.pause(); v.currentTime = arguments[0];`, seconds);
    }
    return false;
  }, 30000).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(state)}`);
  });
  const button = By.xpath(`.//button[normalize-space()='${label}' and not(@disabled)]`);
  await waitFor(`"${label}"`, async () => (await section.findElements(button)).length === 1);
  await section.findElement(button).click();
}

async function typeInto(element, text) {
  await element.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await element.sendKeys(text);
}

await runSignedIn('cut_page', async (desktop) => {
  const folder = (name) => {
    mkdirSync(join(desktop.root, name), { recursive: true });
    return join(desktop.root, name);
  };
  const videos = folder('videos');
  makeVideo(join(videos, 'first.mp4'), 8, '320x240', h264);
  makeVideo(join(videos, 'second.mp4'), 8, '320x240', h264);
  await desktop.screenshot('cut-idle-empty');

  await clickText(desktop, 'Add Video Files');
  await chooseAllIn(desktop, 'Select Video Files', videos);
  await waitFor('two editors', async () => (await desktop.script('return document.querySelectorAll("section[aria-label]").length')) === 2);
  await playing(desktop, 'first.mp4');
  await playing(desktop, 'second.mp4');
  await desktop.script(`document.querySelector('section[aria-label="first.mp4"]').scrollIntoView(); ${player('first.mp4')}.play();`);
  await sleep(1000);
  await desktop.screenshot('cut-editor-playing');

  // Two moments in the first video, one renamed, the second one's lengths changed.
  await addMomentAt(desktop, 'first.mp4', 2.4, 'Add Moment at 0:02');
  await addMomentAt(desktop, 'first.mp4', 5.2, 'Add Moment at 0:05');
  let [one, two] = await cards(desktop, 'first.mp4');
  await one.findElement(By.css('input[placeholder="Name"]')).sendKeys('goal');
  await typeInto(await two.findElement(By.xpath('.//label[normalize-space()="Before"]/following-sibling::input')), '1');
  await typeInto(await two.findElement(By.xpath('.//label[normalize-space()="After"]/following-sibling::input')), '2');
  [one, two] = await cards(desktop, 'first.mp4');
  assert.match(await one.getText(), /#1 at 0:02[\s\S]*Extract: from 0:00 to 0:12 \(0:12\)/);
  assert.match(await two.getText(), /#2 at 0:05[\s\S]*Extract: from 0:04 to 0:07 \(0:03\)/);

  // "Go to Moment" seeks to the whole second of the window start and plays.
  // The player's own events tell where it went, however fast it then plays on.
  await desktop.script(`const v = ${player('first.mp4')};
    const seen = window.__goTo = { seekedAt: null, played: false };
    v.addEventListener('seeked', () => { if (seen.seekedAt === null) seen.seekedAt = v.currentTime; });
    v.addEventListener('play', () => { seen.played = true; });`);
  await two.findElement(By.xpath(".//button[normalize-space()='Go to Moment']")).click();
  const went = await waitFor('the seek to 0:04 and the playback', () => desktop.script(`const v = ${player('first.mp4')};
    const seen = window.__goTo;
    return seen.seekedAt !== null && seen.played ? seen : false;`), 30000);
  assert.ok(went.seekedAt >= 4 && went.seekedAt < 4.5, JSON.stringify(went));

  // A new default length reaches the next moment only.
  const after = await desktop.driver.findElement(By.xpath('//label[normalize-space()="Seconds After"]/following-sibling::input'));
  await typeInto(after, '3');
  await waitFor('the saved default', () =>
    JSON.parse(readFileSync(join(desktop.configDir, 'config.json'), 'utf8'))['default-moment-length'].after === 3);
  await addMomentAt(desktop, 'second.mp4', 3.1, 'Add Moment at 0:03');
  const [three] = await cards(desktop, 'second.mp4');
  assert.match(await three.getText(), /#1 at 0:03[\s\S]*Extract: from 0:00 to 0:06 \(0:06\)/);
  assert.match(await (await cards(desktop, 'first.mp4'))[0].getText(), /to 0:12/);

  const clips = folder('clips');
  await clickText(desktop, 'Select destination folder for moments');
  await chooseFolder(desktop, clips);
  await waitForText(desktop, 'the clips folder', (text) => text.includes(clips));
  assert.deepEqual(await startLabel(desktop), ['Process All (3 Moments)', false]);
  await desktop.screenshot('cut-idle');

  await watchJob(desktop, 'cut_moments:finish');
  await clickText(desktop, 'Process All (3 Moments)');
  await waitFor('the cut to end', async () => (await finishes(desktop)).length === 1, 60000);
  assert.equal((await finishes(desktop))[0].ok, true, JSON.stringify(await finishes(desktop)));
  await waitFor('the page to be idle', async () => (await startLabel(desktop))?.[0] === 'Process All (3 Moments)');
  // "{moment_number}-{moment_name}", numbered over the whole list.
  assert.deepEqual(readdirSync(clips).sort(), ['1-goal.mp4', '2-.mp4', '3-.mp4']);
  const lengths = { '1-goal.mp4': 8, '2-.mp4': 3, '3-.mp4': 6 };
  for (const [name, seconds] of Object.entries(lengths)) {
    const read = probe(join(clips, name));
    assert.ok(read.streams.includes('video'), name);
    assert.ok(Math.abs(read.duration - seconds) < 1.1, `${name}: ${read.duration} s, not ${seconds} s`);
  }

  // Removing a video drops its moments.
  await (await editor(desktop, 'first.mp4')).findElement(By.css('button[aria-label="Remove video"]')).click();
  await waitFor('one editor', async () => (await desktop.script('return document.querySelectorAll("section[aria-label]").length')) === 1);
  assert.deepEqual(await startLabel(desktop), ['Process All (1 Moments)', false]);

  // A tab switch in the middle of a cut: back on the page it is idle and
  // empty, and the clips still appear. The cut's ffmpeg is held while the
  // tabs are switched, so the switch surely falls inside the job.
  const more = folder('more');
  makeVideo(join(more, 'third.avi'), 12, '320x240', ['-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'mp3']);
  await desktop.script(`window.scrollTo(0, 0)`);
  await clickText(desktop, 'Add Video Files');
  await chooseAllIn(desktop, 'Select Video Files', more);
  await waitFor('one editor for the third video', async () =>
    (await desktop.script('return [...document.querySelectorAll("section[aria-label]")].map((s) => s.getAttribute("aria-label"))')).join() === 'third.avi');
  await playing(desktop, 'third.avi');
  for (const [seconds, label] of [[3, 'Add Moment at 0:03'], [6, 'Add Moment at 0:06'], [9, 'Add Moment at 0:09']]) {
    await addMomentAt(desktop, 'third.avi', seconds, label);
  }
  const later = folder('later');
  await clickText(desktop, clips);
  await chooseFolder(desktop, later);
  await waitForText(desktop, 'the later folder', (text) => text.includes(later));
  await watchJob(desktop, 'cut_moments:finish');
  const holding = holdToolWritingInto(later);
  await clickText(desktop, 'Process All (3 Moments)');
  const held = await holding;
  try {
    await waitForText(desktop, 'the progress bar', (text) => text.includes('Processing'));
    await waitFor('the page scrolled to its end', () =>
      desktop.script('return window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2'));
    await painted(desktop);
    await desktop.screenshot('cut-processing');
    assert.equal((await finishes(desktop)).length, 0, 'the cut ended while its ffmpeg was held');
    await clickText(desktop, 'Convert & Migrate', 'a');
    await waitForText(desktop, 'the other page', (text) => text.includes('Convert & Migrate Videos'));
    await clickText(desktop, 'Cut Moments', 'a');
    await waitForText(desktop, 'the Cut Moments page again', (text) => text.includes('Cut Video Moments'));
    const text = await pageText(desktop);
    assert.ok(!text.includes('Processing') && !text.includes('Cancel'), text);
    assert.deepEqual(await startLabel(desktop), ['Process All ', true]);
    assert.equal(await desktop.script('return document.querySelectorAll("section[aria-label]").length'), 0);
    assert.ok(text.includes('Select destination folder for moments'));
    assert.equal((await finishes(desktop)).length, 0, 'the cut ended while its ffmpeg was held');
  } finally {
    held.resume();
  }
  await waitFor('the cut to end in the back end', async () => (await finishes(desktop)).length === 1, 120000);
  assert.equal((await finishes(desktop))[0].ok, true, JSON.stringify(await finishes(desktop)));
  // Each window starts 10 s before its moment (at 0) and ends 3 s after it
  // (the new defaults).
  assert.deepEqual(readdirSync(later).sort(), ['1-.mp4', '2-.mp4', '3-.mp4']);
  for (const [name, seconds] of [['1-.mp4', 6], ['2-.mp4', 9], ['3-.mp4', 12]]) {
    const read = probe(join(later, name));
    assert.ok(read.streams.includes('video'), name);
    assert.ok(Math.abs(read.duration - seconds) < 1.1, `${name}: ${read.duration} s, not ${seconds} s`);
  }
});
