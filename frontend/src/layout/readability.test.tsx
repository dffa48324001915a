import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { loaded } from '../test/media';
import { renderApp, signedIn } from '../test/renderApp';

// The theme's colours as the classes name them, in linear sRGB.
const theme = readFileSync(createRequire(import.meta.url).resolve('tailwindcss/theme.css'), 'utf8');
const palette = new Map<string, number[]>([
  ['white', [1, 1, 1]],
  ['black', [0, 0, 0]],
]);
for (const [, name, l, c, h] of theme.matchAll(/--color-([a-z]+-\d+): oklch\(([\d.]+)% ([\d.]+) ([\d.]+)\)/g)) {
  const L = Number(l) / 100;
  const a = Number(c) * Math.cos((Number(h) * Math.PI) / 180);
  const b = Number(c) * Math.sin((Number(h) * Math.PI) / 180);
  const lms = [L + 0.3963377774 * a + 0.2158037573 * b, L - 0.1055613458 * a - 0.0638541728 * b, L - 0.0894841775 * a - 1.291485548 * b].map((v) => v ** 3);
  const [x, y, z] = lms as [number, number, number];
  palette.set(
    name!,
    [
      4.0767416621 * x - 3.3077115913 * y + 0.2309699292 * z,
      -1.2684380046 * x + 2.6097574011 * y - 0.3413193965 * z,
      -0.0041960863 * x - 0.7034186147 * y + 1.707614701 * z,
    ].map((v) => Math.min(1, Math.max(0, v))),
  );
}

type Paint = { colour: number[]; alpha: number };
const paint = (token: string, prefix: string): Paint | null => {
  const match = new RegExp(`^${prefix}-([a-z]+(?:-\\d+)?)(?:/(\\d+))?$`).exec(token);
  const colour = match && palette.get(match[1]!);
  return colour ? { colour, alpha: match[2] ? Number(match[2]) / 100 : 1 } : null;
};
const mix = (top: Paint, under: number[]) => top.colour.map((v, i) => v * top.alpha + under[i]! * (1 - top.alpha));
const luminance = ([r, g, b]: number[]) => 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
const ratio = (x: number[], y: number[]) => {
  const [a, b] = [luminance(x), luminance(y)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
};
// The page's own colour, behind everything (index.css).
const PAGE = palette.get('slate-50')!;

// Each state ("" and "hover:") a class list gives for one kind of colour.
const states = (element: Element, kinds: string[]) =>
  ['', 'hover:'].flatMap((state) =>
    [...element.classList]
      .filter((token) => token.startsWith(state) && !token.slice(state.length).includes(':'))
      .flatMap((token) => kinds.map((kind) => paint(token.slice(state.length), kind)).filter((found): found is Paint => found !== null)),
  );

function texts(element: Element): Paint[] {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const found = states(node, ['text']);
    if (found.length > 0) return found;
  }
  // The browser's own text colour.
  return [{ colour: [0, 0, 0], alpha: 1 }];
}

function backdrops(element: Element): number[][] {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const stops = states(node, ['from', 'via', 'to']);
    if (stops.length > 0) return stops.map((stop) => mix(stop, PAGE));
    const found = states(node, ['bg']).filter((fill) => fill.alpha === 1);
    if (found.length > 0) return found.map((fill) => fill.colour);
  }
  return [PAGE];
}

// Every text shown, in every colour it takes, against everything it stands on.
function lowContrast(): string[] {
  const low: string[] = [];
  for (const element of document.body.querySelectorAll('*')) {
    const own = [...element.childNodes]
      .filter((node) => node.nodeType === Node.TEXT_NODE)
      .map((node) => node.textContent)
      .join('')
      .trim();
    if (!own || element.closest(':disabled')) continue;
    for (const backdrop of backdrops(element)) {
      for (const text of texts(element)) {
        const measured = ratio(mix(text, backdrop), backdrop);
        if (measured < 4.5) low.push(`${own} (${measured.toFixed(2)}:1)`);
      }
    }
  }
  return [...new Set(low)];
}

describe('readability', () => {
  it('gives every text of both pages, their dialog, their failures and their editors 4.5:1 or more', async () => {
    const fake = installFakeBridge();
    signedIn(fake);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handle('prepare_preview', (args) => {
      if (String(args.inputPath).endsWith('broken.mp4')) throw 'Failed to probe video';
      return '/previews/preview_a.mp4';
    });
    fake.handle('get_videos_stats', (args) => ({ files_count: (args.videos as string[]).length, total_bytes: 1 }));
    fake.handle('cut_moments', () => Promise.reject('Unsupported input format: mkv'));
    renderApp();
    await screen.findByText('Cut Video Moments');
    await screen.findByLabelText('Seconds Before');
    const seen = [lowContrast()];

    fake.dialogAnswers.push(['/v/broken.mp4', '/v/a.mp4'], '/out');
    await userEvent.click(screen.getByText('Add Video Files'));
    await screen.findByText('Preview not available');
    const editor = screen.getByRole('region', { name: 'a.mp4' });
    await waitFor(() => expect(editor.querySelector('video')).toBeTruthy());
    act(() => void loaded(editor.querySelector('video')!));
    await userEvent.click(within(editor).getByRole('button', { name: /^Add Moment at / }));
    await userEvent.click(screen.getByText('Select destination folder for moments'));
    await userEvent.click(await screen.findByRole('button', { name: 'Process All (1 Moments)' }));
    await screen.findByRole('alert');
    seen.push(lowContrast());

    await userEvent.click(screen.getByRole('link', { name: 'Convert & Migrate' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Configuration' }));
    await screen.findByLabelText('Output Format:');
    seen.push(lowContrast());
    expect(seen).toEqual([[], [], []]);
  });

  it('finds a faint text', () => {
    document.body.innerHTML =
      '<div class="bg-slate-200"><span class="text-slate-500">Cut Moments</span></div><button class="from-blue-600 to-teal-500 text-white">Save</button>';
    expect(lowContrast()).toEqual(['Cut Moments (3.87:1)', 'Save (2.42:1)']);
  });
});
