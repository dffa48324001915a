// What the page tests do on the pages: click by the texts a user reads, read
// the page's text, and watch what a progress bar showed.
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';

const literal = (text) => (text.includes("'") ? `concat('${text.split("'").join("', \"'\", '")}')` : `'${text}'`);

export async function clickText(desktop, text, tag = '*') {
  const elements = await desktop.driver.findElements(By.xpath(`//${tag}[normalize-space()=${literal(text)}]`));
  if (elements.length === 0) throw new Error(`nothing reads "${text}"`);
  await elements[elements.length - 1].click();
}

export const pageText = (desktop) => desktop.script('return document.body.innerText');

export async function waitForText(desktop, what, predicate, timeoutMs = 15000) {
  return waitFor(what, async () => {
    const text = await pageText(desktop);
    return predicate(text) ? text : false;
  }, timeoutMs);
}

export const buttonState = (desktop, label) =>
  desktop.script(`const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]);
    return b ? (b.disabled ? 'disabled' : 'enabled') : 'absent';`, label);

// Records every percentage a progress bar shows, and every payload of
// `finishEvent`, from now on. A new call ends the recording of the last one,
// so that each finish is counted once.
export async function watchJob(desktop, finishEvent) {
  await desktop.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    const last = window.__watching;
    if (last) {
      last.observer.disconnect();
      last.unlisten.then((unlisten) => unlisten());
    }
    const shown = [];
    const finished = [];
    const observer = new MutationObserver(() => {
      const bar = document.querySelector('[role="progressbar"] span:last-child');
      if (bar && shown[shown.length - 1] !== bar.textContent) shown.push(bar.textContent);
    });
    observer.observe(document.body, { subtree: true, childList: true, characterData: true });
    window.__shown = shown;
    window.__finished = finished;
    const unlisten = window.__TORVEL_IPC__.listen(arguments[0], (e) => finished.push(e.payload));
    window.__watching = { observer, unlisten };
    unlisten.then(() => done());`, finishEvent);
}

export const shownPercentages = (desktop) => desktop.script('return window.__shown');
export const finishes = (desktop) => desktop.script('return window.__finished');
