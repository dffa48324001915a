import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { server } from '../test/server';
import { AnalyticsClient } from './AnalyticsClient';

// Apart from the tests with a key: a started library of another test would
// still be sending.
const KEY = '0123456789abcdef0123456789abcdef';
const DEVICE = 'V1StGXR8_Z5jdHi6B-myT';

let fake: FakeBridge;
let requests: string[];
beforeEach(() => {
  fake = installFakeBridge();
  requests = [];
  server.events.on('request:start', ({ request }) => requests.push(`${request.method} ${request.url}`));
  server.use(http.all('*', () => HttpResponse.json({ code: 200 })));
  return () => server.events.removeAllListeners();
});

describe('analytics without a key', () => {
  it('starts nothing and sends nothing, but reads the version', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const client = new AnalyticsClient(() => '');
    await client.init(DEVICE);
    expect(client.initialized).toBe(true);
    await client.track('convert:process_successfully_finished', { a: 1 });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(requests).toEqual([]);
    expect(log).not.toHaveBeenCalled();
    expect(fake.callsOf('plugin:app|version')).toHaveLength(1);
  });
});

describe('before init', () => {
  it('writes the console text and sends nothing', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const client = new AnalyticsClient(() => KEY);
    await client.track('cut_moments:process_begin', {});
    expect(log).toHaveBeenCalledWith('You are trying to track event before Amplitude init!');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(requests).toEqual([]);
  });
});
