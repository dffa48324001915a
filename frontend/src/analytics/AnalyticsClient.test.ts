import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { server } from '../test/server';
import { AnalyticsClient } from './AnalyticsClient';

const KEY = '0123456789abcdef0123456789abcdef';
const DEVICE = 'V1StGXR8_Z5jdHi6B-myT';

interface Upload {
  api_key: string;
  events: { event_type: string; device_id: string; user_id?: string; event_properties?: Record<string, unknown> }[];
}

let fake: FakeBridge;
let uploads: Upload[];
let requests: string[];
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  uploads = [];
  requests = [];
  server.events.on('request:start', ({ request }) => requests.push(`${request.method} ${request.url}`));
  server.use(
    http.post('https://api.eu.amplitude.com/2/httpapi', async ({ request }) => {
      const upload = (await request.json()) as Upload;
      uploads.push(upload);
      return HttpResponse.json({ code: 200, events_ingested: upload.events.length, payload_size_bytes: 1, server_upload_time: 1 });
    }),
  );
  return () => server.events.removeAllListeners();
});

const sent = () => uploads.flatMap((upload) => upload.events);

describe('analytics with a key', () => {
  it('sends the program events with the common properties and the device id, and no remote configuration request', async () => {
    const client = new AnalyticsClient(() => KEY);
    await client.init(DEVICE);
    await client.init(DEVICE);
    expect(client.initialized).toBe(true);
    await client.track('cut_moments:process_begin', { format: 'mp4', env: 'mine', moments: [{ name: 'a' }] });
    await vi.waitFor(() => expect(sent().some((event) => event.event_type === 'cut_moments:process_begin')).toBe(true), {
      timeout: 10000,
    });
    const ours = sent().find((event) => event.event_type === 'cut_moments:process_begin')!;
    expect(ours.device_id).toBe(DEVICE);
    expect(ours.user_id).toBeUndefined();
    // The library's own page-address enrichment adds its "[Amplitude] ..." keys.
    const own = Object.fromEntries(Object.entries(ours.event_properties ?? {}).filter(([key]) => !key.startsWith('[Amplitude]')));
    expect(own).toEqual({ format: 'mp4', env: 'production', moments: [{ name: 'a' }], app_version: '1.4.1' });
    for (const event of sent()) {
      expect(event.device_id).toBe(DEVICE);
      if (event.event_type !== 'session_start') expect(event.event_properties?.env).toBe('production');
    }
    expect(uploads.every((upload) => upload.api_key === KEY)).toBe(true);
    expect(requests.every((request) => request === 'POST https://api.eu.amplitude.com/2/httpapi')).toBe(true);
    expect(fake.callsOf('plugin:app|version')).toHaveLength(1);
  });

  it('fails when the application version cannot be read, and stays inert', async () => {
    fake.failNext('plugin:app|version', 'Command plugin:app|version not allowed by ACL');
    const client = new AnalyticsClient(() => KEY);
    await expect(client.init(DEVICE)).rejects.toBe('Command plugin:app|version not allowed by ACL');
    expect(client.initialized).toBe(false);
  });
});
