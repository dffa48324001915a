import { act, screen, waitFor } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './test/fakeBridge';
import { accessToken, AUTHENTICATE_URL } from './test/renderApp';
import { server } from './test/server';

let fake: FakeBridge;
beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  fake = installFakeBridge();
});

describe('module start', () => {
  it('renders nothing and runs no step when the token storage cannot be opened', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.keyringError = 'Cannot autolaunch D-Bus without X11 $DISPLAY';
    const { appRoot } = await import('./main');
    expect(await appRoot).toBeNull();
    await waitFor(() =>
      expect(log).toHaveBeenCalledWith('The token storage could not be opened:', 'Cannot autolaunch D-Bus without X11 $DISPLAY'),
    );
    expect(document.getElementById('root')?.innerHTML).toBe('');
    expect(fake.callsOf('plugin:store|load')).toEqual([]);
  });

  it('moves the tokens of auth.json first, and the refresh at mount uses them', async () => {
    fake.files.set('auth.json', { access_token: accessToken({ sid: 's' }), refresh_token: 'from-auth-json' });
    const refreshed: string[] = [];
    server.use(
      http.post(AUTHENTICATE_URL, async ({ request }) => {
        refreshed.push(((await request.json()) as { refresh_token: string }).refresh_token);
        return HttpResponse.json({ access_token: accessToken({ sid: 's2' }), refresh_token: 'next', user: { id: 'u' } });
      }),
    );
    const { appRoot } = await import('./main');
    const root = await appRoot;
    await screen.findByRole('navigation');
    expect(refreshed).toEqual(['from-auth-json']);
    expect(fake.file('auth.json')).toEqual({});
    expect(fake.tokens.get('refresh_token')).toBe('next');
    // The start-up steps begin only after the render that waited for the move.
    const firstSave = fake.calls.findIndex((call) => call.cmd === 'plugin:store|save');
    const settingsLoad = fake.calls.findIndex((call) => call.cmd === 'plugin:store|load' && call.args.path === 'config.json');
    expect(firstSave).toBeGreaterThan(-1);
    expect(firstSave).toBeLessThan(settingsLoad);
    // Unmounted here: a root left running would render after the test environment is gone.
    act(() => root?.unmount());
  });
});
