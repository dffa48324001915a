// What a user sees when things go wrong, and how the pages read, in the real
// program with the real back end and ffmpeg: a file that is not a video
// says "Preview not available" with the back end's reason; a conversion into
// a read-only folder shows its error line under the button; the
// configuration dialog keeps the keyboard; every text reads at 4.5:1; the
// content keeps its width on a wide window, and on a narrow one the moment
// cards stand one to a row and "Go to Moment" brings its player into view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { lowContrastTexts } from './contrast.mjs';
import { chooseAllIn, chooseByTyping, chooseFolder } from './file_chooser.mjs';
import { painted, sleep, waitFor } from './harness.mjs';
import { makeVideo } from './media.mjs';
import { buttonState, clickText, finishes, pageText, waitForText, watchJob } from './page_driver.mjs';
import { runSignedIn } from './signed_in.mjs';

const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac'];
const editor = (name) => `document.querySelector('section[aria-label="${name}"]')`;

// A folder this run cannot write into: as root a read-only mount (root
// writes through any mode), otherwise a folder without write permission.
function readOnlyFolder(path) {
  mkdirSync(path, { recursive: true });
  if (process.getuid() === 0) {
    try {
      execFileSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=64k,mode=0755', 'torvel-read-only', path], { stdio: 'pipe' });
    } catch (error) {
      return { skipped: `no read-only mount can be made here (${String(error.stderr).trim()})` };
    }
    return { path, release: () => execFileSync('umount', [path]) };
  }
  chmodSync(path, 0o555);
  return { path, release: () => chmodSync(path, 0o755) };
}

async function assertReadable(desktop, state) {
  const low = await lowContrastTexts(desktop);
  assert.deepEqual(low, [], `${state}: texts below 4.5:1`);
}

await runSignedIn('failures_page', async (desktop) => {
  const folder = (name) => {
    mkdirSync(join(desktop.root, name), { recursive: true });
    return join(desktop.root, name);
  };
  const videos = folder('videos');
  makeVideo(join(videos, 'clip.mp4'), 6, '320x240', h264);
  const broken = join(folder('broken'), 'not-a-video.mp4');
  writeFileSync(broken, 'a note that only looks like a video by its name\n');

  await painted(desktop);
  await assertReadable(desktop, 'the empty Cut Moments page');

  // A file that is not a video.
  await clickText(desktop, 'Add Video Files');
  await chooseByTyping(desktop, 'Select Video Files', broken);
  const unavailable = await waitFor('"Preview not available"', () => desktop.script(`const s = ${editor('not-a-video.mp4')};
    return s && s.innerText.includes('Preview not available') ? s.innerText : false;`), 60000);
  assert.ok(!unavailable.includes('Preparing video…'), unavailable);
  // The back end's reason follows on its own line.
  const reason = unavailable.split('\n')[unavailable.split('\n').indexOf('Preview not available') + 1];
  assert.ok(reason && reason.trim().length > 0, unavailable);
  assert.equal(await desktop.script(`return ${editor('not-a-video.mp4')}.querySelector('button:disabled')?.textContent`), 'Add Moment at 0:00');
  await painted(desktop);
  await desktop.screenshot('cut-preview-not-available');
  await assertReadable(desktop, 'a preview that cannot be made');
  await desktop.driver.findElement(By.css('section[aria-label="not-a-video.mp4"] button[aria-label="Remove video"]')).click();
  await waitFor('the broken video removed', async () => (await desktop.script(`return ${editor('not-a-video.mp4')}`)) === null);

  // A good video with two moments, on a narrow window: the cards stand one
  // to a row, and "Go to Moment" on the lower card brings the player back.
  await clickText(desktop, 'Add Video Files');
  await chooseAllIn(desktop, 'Select Video Files', videos);
  await waitFor('the preview of clip.mp4', () => desktop.script(`const v = ${editor('clip.mp4')}?.querySelector('video');
    return v !== null && v !== undefined && v.readyState >= 2;`), 60000);
  for (let i = 0; i < 2; i++) await clickText(desktop, 'Add Moment at 0:00');
  await waitFor('two moment cards', async () => (await desktop.script(`return ${editor('clip.mp4')}.querySelectorAll('[data-testid="moment-card"]').length`)) === 2);
  const wide = await desktop.driver.manage().window().getRect();
  await desktop.driver.manage().window().setRect({ width: 480, height: 420 });
  await waitFor('a 480 px window', () => desktop.script('return window.innerWidth <= 480'));
  const cards = await desktop.script(`return [...${editor('clip.mp4')}.querySelectorAll('[data-testid="moment-card"]')].map((c) => {
    const r = c.getBoundingClientRect(); const p = c.parentElement.getBoundingClientRect();
    return { top: r.top, width: r.width, row: p.width };
  });`);
  assert.ok(cards[1].top > cards[0].top, JSON.stringify(cards));
  for (const card of cards) assert.ok(card.width >= card.row - 1, JSON.stringify(cards));
  // At the end of the page the lower card is in view, the player far above.
  await desktop.script('window.scrollTo(0, document.documentElement.scrollHeight)');
  const hidden = await desktop.script(`const r = ${editor('clip.mp4')}.querySelector('video').getBoundingClientRect(); return r.bottom <= 0;`);
  assert.ok(hidden, 'the player is still in view at the end of the page');
  await painted(desktop);
  await desktop.screenshot('cut-narrow-cards');
  await assertReadable(desktop, 'the moment cards on a narrow window');
  await desktop.script(`window.__played = false; ${editor('clip.mp4')}.querySelector('video').addEventListener('play', () => { window.__played = true; });`);
  await desktop.driver.findElement(By.xpath(`(//section[@aria-label="clip.mp4"]//button[normalize-space()='Go to Moment'])[2]`)).click();
  await waitFor('the player in view and playing', () => desktop.script(`const r = ${editor('clip.mp4')}.querySelector('video').getBoundingClientRect();
    return window.__played && r.top >= -1 && r.bottom <= window.innerHeight + 1;`), 15000);
  await painted(desktop);
  await desktop.screenshot('cut-narrow-go-to-moment');
  // As wide as the window can get here (a window manager-less display may
  // hold it to the screen's width).
  await desktop.driver.manage().window().setRect({ width: 2560, height: wide.height });
  await waitFor('a wide window', () => desktop.script('return window.innerWidth > 480'));
  await sleep(500);

  // On a window wider than the content, the content keeps its width in the middle.
  const column = await desktop.script(`const r = document.querySelector('main').getBoundingClientRect();
    const f = document.querySelector('input[type="number"]').getBoundingClientRect();
    return { left: r.left, right: window.innerWidth - r.right, width: r.width, field: f.width, window: window.innerWidth };`);
  console.log(`failures_page: on a ${column.window} px window the content is ${column.width} px wide, a length field ${column.field} px`);
  assert.ok(column.width <= 56 * 16 && column.field < 450, JSON.stringify(column));
  assert.ok(Math.abs(column.left - column.right) <= 1, JSON.stringify(column));
  await desktop.script('window.scrollTo(0, 0)');
  await painted(desktop);
  await desktop.screenshot('cut-wide-window');
  await desktop.driver.manage().window().setRect({ width: wide.width, height: wide.height });
  await waitFor('the window back to its width', () => desktop.script(`return window.innerWidth <= arguments[0]`, wide.width));

  // The configuration dialog keeps the keyboard: Tab goes round inside it,
  // Escape closes it, and the focus is back on "Configuration".
  await clickText(desktop, 'Convert & Migrate', 'a');
  await waitForText(desktop, 'the Convert & Migrate page', (text) => text.includes('Convert & Migrate Videos'));
  await clickText(desktop, 'Configuration', 'button');
  await waitFor('the dialog', () => desktop.script('return document.querySelector(\'[role="dialog"]\') !== null'));
  const inside = () => desktop.script('return document.querySelector(\'[role="dialog"]\').contains(document.activeElement)');
  assert.ok(await inside(), 'the focus is in the dialog when it opens');
  const active = desktop.driver.switchTo();
  for (let i = 0; i < 6; i++) {
    await (await active.activeElement()).sendKeys(i % 2 ? Key.chord(Key.SHIFT, Key.TAB) : Key.TAB);
    assert.ok(await inside(), `the focus left the dialog after ${i + 1} key presses`);
  }
  await painted(desktop);
  await desktop.screenshot('convert-configuration-keyboard');
  await assertReadable(desktop, 'the configuration dialog');
  await (await active.activeElement()).sendKeys(Key.ESCAPE);
  await waitFor('the dialog closed', () => desktop.script('return document.querySelector(\'[role="dialog"]\') === null'));
  assert.equal(await desktop.script('return document.activeElement.textContent.trim()'), 'Configuration');

  // A conversion into a folder nobody can write into.
  const destination = readOnlyFolder(join(desktop.root, 'read-only'));
  if (destination.skipped) {
    console.log(`failures_page: the read-only destination is skipped: ${destination.skipped}`);
    return;
  }
  try {
    await clickText(desktop, 'Select videos');
    await chooseAllIn(desktop, 'Select Video Files', videos);
    await waitForText(desktop, 'one counted video', (text) => text.includes('Videos number: 1'));
    await clickText(desktop, 'Select destination folder for converted videos');
    await chooseFolder(desktop, destination.path);
    await waitForText(desktop, 'the read-only folder', (text) => text.includes(destination.path));
    await watchJob(desktop, 'convert:finish');
    await clickText(desktop, 'Process Videos');
    const line = await waitFor('the error line', () => desktop.script(`const line = document.querySelector('[role="alert"]'); return line ? line.textContent : false;`), 60000);
    // Some failures end a job before its finish event: the line is all the user gets.
    assert.ok((await finishes(desktop)).every((finish) => finish.ok === false), JSON.stringify(await finishes(desktop)));
    assert.match(line, /^Cannot create temporary file .*(Read-only file system \(os error 30\)|Permission denied \(os error 13\))$/);
    assert.equal(await buttonState(desktop, 'Process Videos'), 'enabled');
    // The line stands right under the button.
    const under = await desktop.script(`const line = document.querySelector('[role="alert"]').getBoundingClientRect();
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Process Videos').getBoundingClientRect();
      return line.top >= button.bottom && line.top - button.bottom < 24;`);
    assert.ok(under, 'the error line stands under the button');
    await painted(desktop);
    await desktop.screenshot('convert-job-failed');
    await assertReadable(desktop, 'a failed conversion');
    // Leaving the page takes the line away.
    await clickText(desktop, 'Cut Moments', 'a');
    await clickText(desktop, 'Convert & Migrate', 'a');
    await waitForText(desktop, 'the Convert & Migrate page again', (text) => text.includes('Convert & Migrate Videos'));
    assert.ok(!(await pageText(desktop)).includes(line));
  } finally {
    destination.release();
  }
});
