import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { AUTHENTICATE_URL, renderApp, signedIn } from '../test/renderApp';
import { server } from '../test/server';
import { IDENTITY_TIME_LIMIT_MS, REFRESH_PERIOD_MS } from '../auth/session';
import { SIGN_IN_RETRYING } from './StartupGate';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});

const gate = () => document.querySelector('[data-gate]')?.getAttribute('data-gate') ?? 'app';
const status = () => screen.getByRole('status').textContent;

describe('start-up gate', () => {
  it('first start: writes the defaults, then shows Sign In', async () => {
    renderApp();
    expect(gate()).toBe('system-splash');
    expect(screen.getByAltText('Torvel logo').getAttribute('width')).toBe('160');
    expect(screen.getByRole('heading', { name: 'TORVEL' })).toBeTruthy();
    expect(screen.getByText('Video Converter & Editor')).toBeTruthy();
    await screen.findByRole('button', { name: 'Sign In' });
    expect(gate()).toBe('auth');
    expect(Object.keys(fake.file('config.json') ?? {})).toEqual(['convert-migrate', 'cut-moments', 'default-moment-length', 'analytics']);
  });

  it('a stored session: from Initializing... to the pages', async () => {
    signedIn(fake);
    renderApp();
    expect(status()).toBe('Initializing...');
    await screen.findByRole('navigation');
    expect(gate()).toBe('app');
  });

  it('in strict mode runs each step, the refresh and the link listener once', async () => {
    signedIn(fake);
    const refreshes: unknown[] = [];
    server.events.on('request:start', ({ request }) => refreshes.push(request.url));
    renderApp({ strict: true });
    await screen.findByRole('navigation');
    server.events.removeAllListeners();
    expect(fake.callsOf('plugin:store|load')).toEqual([{ path: 'config.json' }]);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(fake.callsOf('plugin:app|version')).toHaveLength(1);
    expect(refreshes).toEqual([AUTHENTICATE_URL]);
    expect(fake.listenerCount('deep-link://new-url')).toBe(1);
  });

  it('keeps a failed update check on the splash', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    signedIn(fake);
    fake.failNext('plugin:updater|check', 'Could not fetch a valid release JSON from the remote');
    renderApp();
    await waitFor(() => expect(status()).toBe('Something went wrong during update. Error: Could not fetch a valid release JSON from the remote'));
    expect(fake.callsOf('plugin:app|version')).toHaveLength(1);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(gate()).toBe('system-splash');
  });

  it.each([
    {
      name: 'a user record: the pages',
      answer: () => HttpResponse.json({ access_token: 'a.b.c', refresh_token: 'r2', user: { id: 'u' } }),
      shown: () => screen.findByRole('navigation'),
      gate: 'app',
    },
    {
      name: 'a refusal: Sign In',
      answer: () => new HttpResponse(null, { status: 400 }),
      shown: () => screen.findByRole('button', { name: 'Sign In' }),
      gate: 'auth',
    },
  ])('retries a service it cannot reach at mount on the timer; the first answer ends the splash with $name', async ({ answer, shown, gate: expected }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      fake.tokens.set('refresh_token', 'r');
      let reachable = false;
      let requests = 0;
      server.use(
        http.post(AUTHENTICATE_URL, () => {
          requests++;
          return reachable ? answer() : HttpResponse.error();
        }),
      );
      const { run } = renderApp();
      expect(await run.start()).toBe(true);
      await waitFor(() => expect(status()).toBe(SIGN_IN_RETRYING));
      expect(gate()).toBe('system-splash');
      // Still down at the first tick.
      await vi.advanceTimersByTimeAsync(REFRESH_PERIOD_MS);
      await waitFor(() => expect(requests).toBe(2));
      expect(status()).toBe(SIGN_IN_RETRYING);
      reachable = true;
      await vi.advanceTimersByTimeAsync(REFRESH_PERIOD_MS);
      await shown();
      expect(requests).toBe(3);
      expect(gate()).toBe(expected);
    } finally {
      vi.useRealTimers();
    }
  });

  it('treats a refresh at mount that gets no answer within 15 s as an unreachable service', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      fake.tokens.set('refresh_token', 'r');
      let hang = true;
      server.use(
        http.post(AUTHENTICATE_URL, () =>
          hang ? new Promise<Response>(() => {}) : HttpResponse.json({ access_token: 'a.b.c', refresh_token: 'r2', user: { id: 'u' } }),
        ),
      );
      const { run } = renderApp();
      expect(await run.start()).toBe(true);
      await vi.advanceTimersByTimeAsync(IDENTITY_TIME_LIMIT_MS - 1000);
      expect(status()).toBe('Initializing...');
      await vi.advanceTimersByTimeAsync(1000);
      await waitFor(() => expect(status()).toBe(SIGN_IN_RETRYING));
      hang = false;
      await vi.advanceTimersByTimeAsync(REFRESH_PERIOD_MS - IDENTITY_TIME_LIMIT_MS);
      await screen.findByRole('navigation');
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows a start-up failure rather than the retry line', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.tokens.set('refresh_token', 'r');
    fake.files.set('config.json', 'cut short');
    server.use(http.post(AUTHENTICATE_URL, () => HttpResponse.error()));
    const { run } = renderApp();
    expect(await run.start()).toBe(false);
    await waitFor(() => expect(status()).toBe('store file /home/user/.config/com.nordekt.torvel/config.json does not hold a JSON object'));
    expect(gate()).toBe('system-splash');
    expect(fake.files.get('config.json')).toBe('cut short');
  });

  it('Sign In opens the authorize page; a code arriving signs in and brings the window forward', async () => {
    const bodies: string[] = [];
    server.use(
      http.post(AUTHENTICATE_URL, async ({ request }) => {
        bodies.push(await request.text());
        return HttpResponse.json({ access_token: 'a.b.c', refresh_token: 'r', user: { id: 'u' } });
      }),
    );
    renderApp();
    const user = userEvent.setup();
    await user.click(await screen.findByRole('button', { name: 'Sign In' }));
    await waitFor(() => expect(fake.openedUrls).toHaveLength(1));
    expect(fake.openedUrls[0]).toMatch(/^https:\/\/id\.test\/user_management\/authorize\?client_id=/);
    expect(gate()).toBe('auth');
    fake.emit('deep-link://new-url', ['torvel://auth?state=x']);
    fake.emit('deep-link://new-url', ['not a url']);
    fake.emit('deep-link://new-url', ['torvel://auth?code=the-code&state=x']);
    await screen.findByRole('navigation');
    expect(bodies).toHaveLength(1);
    expect(JSON.parse(bodies[0]!).code).toBe('the-code');
    expect(fake.focusCount).toBe(1);
  });

  it('a refused refresh of the timer returns to Sign In', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      signedIn(fake);
      renderApp();
      await screen.findByRole('navigation');
      server.use(http.post(AUTHENTICATE_URL, () => new HttpResponse(null, { status: 401 })));
      await vi.advanceTimersByTimeAsync(30_000);
      await screen.findByRole('button', { name: 'Sign In' });
      expect(fake.tokens.size).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('refreshes every 30 seconds, replacing both tokens', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      signedIn(fake);
      renderApp();
      await screen.findByRole('navigation');
      const afterMount = fake.tokens.get('refresh_token');
      await vi.advanceTimersByTimeAsync(29_000);
      expect(fake.tokens.get('refresh_token')).toBe(afterMount);
      await vi.advanceTimersByTimeAsync(1_000);
      await waitFor(() => expect(fake.tokens.get('refresh_token')).not.toBe(afterMount));
      expect(gate()).toBe('app');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('a build without a client id', () => {
  beforeEach(() => {
    fake.settings = { ...fake.settings, authClientId: '' };
  });

  it('opens the pages after the start-up steps without asking the identity service, and shows no account', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fake.tokens.set('refresh_token', 'left from a signed-in build');
      const requests: string[] = [];
      server.events.on('request:start', ({ request }) => requests.push(request.url));
      const { run } = renderApp({ strict: true });
      expect(gate()).toBe('system-splash');
      expect(status()).toBe('Initializing...');
      await screen.findByRole('navigation');
      expect(await run.start()).toBe(true);
      expect(screen.queryByRole('button', { name: 'Account' })).toBeNull();
      expect(screen.getByRole('link', { name: 'Cut Moments' })).toBeTruthy();
      // No timer refresh, no link listener for codes either.
      await vi.advanceTimersByTimeAsync(3 * REFRESH_PERIOD_MS);
      fake.emit('deep-link://new-url', ['torvel://auth?code=c']);
      await new Promise((resolve) => setTimeout(resolve, 20));
      server.events.removeAllListeners();
      expect(requests).toEqual([]);
      expect(fake.listenerCount('deep-link://new-url')).toBe(0);
      expect(fake.callsOf('plugin:token-store|get')).toEqual([]);
      expect(gate()).toBe('app');
    } finally {
      vi.useRealTimers();
    }
  });

  it('stays on the splash with the start-up failure', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.files.set('config.json', { analytics: null });
    renderApp();
    await waitFor(() => expect(status()).toBe('store file /home/user/.config/com.nordekt.torvel/config.json: "analytics" holds no device id'));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(gate()).toBe('system-splash');
  });
});
