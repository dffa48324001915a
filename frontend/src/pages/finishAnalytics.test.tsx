import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { describe, expect, it } from 'vitest';
import { analyticsClient } from '../analytics/AnalyticsClient';
import type { FakeBridge } from '../test/fakeBridge';
import { installPageBridge } from '../test/pageBridge';
import { server } from '../test/server';
import { ConvertPage } from './convert/ConvertPage';
import { CutMomentsPage } from './cut-moments/CutMomentsPage';

interface SentEvent {
  event_type: string;
  device_id?: string;
  event_properties?: Record<string, unknown>;
}

const DEVICE_ID = 'V1StGXR8_Z5jdHi6B-myT';

// The analytics service as the library meets it; every other request fails the test.
function analyticsService(): SentEvent[] {
  const sent: SentEvent[] = [];
  server.use(
    http.post('https://api.eu.amplitude.com/2/httpapi', async ({ request }) => {
      const body = (await request.json()) as { events: SentEvent[] };
      sent.push(...body.events);
      return HttpResponse.json({ code: 200, events_ingested: body.events.length, payload_size_bytes: 1, server_upload_time: Date.now() });
    }),
  );
  return sent;
}

async function analyticsOn(fake: FakeBridge) {
  fake.settings.analyticsApiKey = '0123456789abcdef0123456789abcdef';
  await analyticsClient.init(DEVICE_ID);
}

const ofType = (sent: SentEvent[], type: string) => sent.filter((event) => event.event_type === type);

// The library adds page-address properties of its own to every event.
const ownProperties = (event: SentEvent | undefined) =>
  Object.fromEntries(Object.entries(event?.event_properties ?? {}).filter(([key]) => !key.startsWith('[Amplitude]')));

describe('finish analytics of the pages', () => {
  it("carries the convert page's current choices and the finish figures", async () => {
    const sent = analyticsService();
    const fake = await installPageBridge();
    await analyticsOn(fake);
    fake.handle('get_videos_stats', () => ({ files_count: 1, total_bytes: 42 }));
    render(<ConvertPage />);
    fake.dialogAnswers.push(['/in/a.mp4'], '/out');
    await userEvent.click(screen.getByText('Select videos'));
    await userEvent.click(screen.getByText('Select destination folder for converted videos'));
    await screen.findByText('/out');
    await screen.findByText('Videos number:', { exact: false });
    await waitFor(() => expect(screen.getByText('1')).toBeTruthy());
    // A change after the job started is what the event carries.
    await userEvent.click(screen.getByText('Remove originals?'));
    await waitFor(() => expect(fake.listenerCount('convert:finish')).toBe(1));
    act(() => void fake.emit('convert:finish', { cancelled: false, elapsed_ms: 1234.5, error: 'ffmpeg failed', job_id: 'c-9', ok: false }));
    await waitFor(() => expect(ofType(sent, 'convert:process_finished_by_error')).toHaveLength(1), { timeout: 10000 });
    const [event] = ofType(sent, 'convert:process_finished_by_error');
    expect(event!.device_id).toBe(DEVICE_ID);
    const properties = ownProperties(event);
    expect(Object.keys(properties)).toEqual([
      'filename_pattern',
      'format',
      'destination_folder',
      'source_videos',
      'remove_originals',
      'stats',
      'elapsed_ms',
      'job_id',
      'status',
      'error',
      'env',
      'app_version',
    ]);
    expect(properties).toEqual({
      filename_pattern: '{original_name}',
      format: 'mp4',
      destination_folder: '/out',
      source_videos: ['/in/a.mp4'],
      remove_originals: true,
      stats: { files_count: 1, total_bytes: 42 },
      elapsed_ms: 1234.5,
      job_id: 'c-9',
      status: 'error',
      error: 'ffmpeg failed',
      env: 'production',
      app_version: '1.4.1',
    });
  });

  it("sends the cut page's preview and job finishes, a preview without a job id and a cancel without an error", async () => {
    const sent = analyticsService();
    const fake = await installPageBridge();
    await analyticsOn(fake);
    fake.handle('get_videos_stats', () => ({ files_count: 0, total_bytes: 0 }));
    render(<CutMomentsPage />);
    await waitFor(() => expect(fake.listenerCount('preview:finish')).toBe(1));
    await waitFor(() => expect(fake.listenerCount('cut_moments:finish')).toBe(1));
    act(() => {
      fake.emit('preview:finish', { cancelled: false, elapsed_ms: 80, error: 'Failed to probe video', ok: false, path: '/v/a.mp4' });
      fake.emit('preview:finish', { cancelled: true, elapsed_ms: 5, error: null, ok: false, path: '/v/a.mp4' });
      fake.emit('cut_moments:finish', { cancelled: true, elapsed_ms: 300, error: 'cancelled', job_id: 'cut-7', ok: false });
    });
    await waitFor(() => expect(ofType(sent, 'cut_moments:process_cancel_by_user')).toHaveLength(1), { timeout: 10000 });
    const page = {
      filename_pattern: '{moment_number}-{moment_name}',
      format: 'mp4',
      destination_folder: null,
      moments: [],
      stats: { files_count: 0, total_bytes: 0 },
    };
    expect(ofType(sent, 'cut_moments_preview:finished_by_error').map(ownProperties)).toEqual([
      { ...page, elapsed_ms: 80, status: 'error', error: 'Failed to probe video', env: 'production', app_version: '1.4.1' },
    ]);
    expect(ofType(sent, 'cut_moments:process_cancel_by_user').map(ownProperties)).toEqual([
      { ...page, elapsed_ms: 300, job_id: 'cut-7', status: 'cancelled', env: 'production', app_version: '1.4.1' },
    ]);
    expect(sent.filter((event) => event.event_type.startsWith('cut_moments'))).toHaveLength(2);
  });
});
