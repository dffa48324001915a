import { render, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { AnalyticsClient } from './AnalyticsClient';
import type { FinishEventName } from './events';
import { useFinishAnalytics } from './useFinishAnalytics';

let fake: FakeBridge;
let client: AnalyticsClient;
let track: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  fake = installFakeBridge();
  client = new AnalyticsClient(() => '');
  client.initialized = true;
  track = vi.spyOn(client, 'track');
});

function Page({ finish, properties }: { finish: FinishEventName; properties: Record<string, unknown> }) {
  useFinishAnalytics(finish, properties, client);
  return null;
}

const cut = { filename_pattern: 'p', format: 'mp4', destination_folder: '/out', moments: [], stats: null };

async function mount(finish: FinishEventName, properties: Record<string, unknown> = cut) {
  const view = render(<Page finish={finish} properties={properties} />);
  await waitFor(() => expect(fake.listenerCount(finish)).toBe(1));
  return view;
}

describe('finish events to analytics', () => {
  it.each([
    [
      'cut_moments:finish',
      { ok: true, cancelled: false, elapsed_ms: 5, job_id: 'j' },
      'cut_moments:process_successfully_finished',
      { elapsed_ms: 5, job_id: 'j', status: 'success' },
    ],
    [
      'cut_moments:finish',
      { ok: true, cancelled: true, elapsed_ms: 5, job_id: 'j' },
      'cut_moments:process_successfully_finished',
      { elapsed_ms: 5, job_id: 'j', status: 'success' },
    ],
    [
      'cut_moments:finish',
      { ok: false, cancelled: true, elapsed_ms: 6, job_id: 'j' },
      'cut_moments:process_cancel_by_user',
      { elapsed_ms: 6, job_id: 'j', status: 'cancelled' },
    ],
    [
      'cut_moments:finish',
      { ok: false, cancelled: false, elapsed_ms: 7, job_id: 'j', error: 'ffmpeg failed' },
      'cut_moments:process_finished_by_error',
      { elapsed_ms: 7, job_id: 'j', status: 'error', error: 'ffmpeg failed' },
    ],
    [
      'preview:finish',
      { ok: true, cancelled: false, elapsed_ms: 8, path: '/p.mp4' },
      'cut_moments_preview:successfully_finished',
      { elapsed_ms: 8, status: 'success' },
    ],
    [
      'preview:finish',
      { ok: false, cancelled: false, elapsed_ms: 9, error: 'bad' },
      'cut_moments_preview:finished_by_error',
      { elapsed_ms: 9, status: 'error', error: 'bad' },
    ],
    [
      'convert:finish',
      { ok: true, cancelled: false, elapsed_ms: 1, job_id: 'c' },
      'convert:process_successfully_finished',
      { elapsed_ms: 1, job_id: 'c', status: 'success' },
    ],
    [
      'convert:finish',
      { ok: false, cancelled: true, elapsed_ms: 2, job_id: 'c' },
      'convert:process_cancel_by_user',
      { elapsed_ms: 2, job_id: 'c', status: 'cancelled' },
    ],
    [
      'convert:finish',
      { ok: false, cancelled: false, elapsed_ms: 3, job_id: 'c', error: 'Invalid filename' },
      'convert:process_finished_by_error',
      { elapsed_ms: 3, job_id: 'c', status: 'error', error: 'Invalid filename' },
    ],
  ] as const)('%s %j sends %s', async (finish, payload, name, added) => {
    await mount(finish);
    fake.emit(finish, payload);
    expect(track).toHaveBeenCalledTimes(1);
    const [sentName, properties] = track.mock.calls[0]!;
    expect(sentName).toBe(name);
    expect(properties).toEqual({ ...cut, ...added });
    expect(Object.keys(properties as object)).toEqual([...Object.keys(cut), ...Object.keys(added)]);
  });

  it('sends nothing for a cancelled preview', async () => {
    await mount('preview:finish');
    fake.emit('preview:finish', { ok: false, cancelled: true, elapsed_ms: 1 });
    expect(track).not.toHaveBeenCalled();
  });

  it('carries the page values as they stand when the event arrives', async () => {
    const view = await mount('convert:finish', { format: 'mp4' });
    view.rerender(<Page finish="convert:finish" properties={{ format: 'avi' }} />);
    fake.emit('convert:finish', { ok: true, cancelled: false, elapsed_ms: 1, job_id: 'c' });
    expect(track.mock.calls[0]![1]).toEqual({ format: 'avi', elapsed_ms: 1, job_id: 'c', status: 'success' });
    expect(fake.listenerCount('convert:finish')).toBe(1);
  });

  it('sends nothing once the page is unmounted', async () => {
    const view = await mount('convert:finish');
    view.unmount();
    await waitFor(() => expect(fake.listenerCount('convert:finish')).toBe(0));
    fake.emit('convert:finish', { ok: true, cancelled: false, elapsed_ms: 1, job_id: 'c' });
    expect(track).not.toHaveBeenCalled();
  });

  it('ends a subscription confirmed after the page was unmounted', async () => {
    const view = render(<Page finish="convert:finish" properties={{}} />);
    view.unmount();
    await waitFor(() => expect(fake.callsOf('plugin:event|unlisten')).toHaveLength(1));
    expect(fake.listenerCount('convert:finish')).toBe(0);
  });
});
