import { act, screen } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './test/fakeBridge';
import { accessToken, AUTHENTICATE_URL } from './test/renderApp';
import { server } from './test/server';
import { NO_KEYRING } from './auth/tokens';

let fake: FakeBridge;
beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
  fake = installFakeBridge();
});

describe('module start', () => {
  const authJson = '/home/user/.config/com.nordekt.torvel/auth.json';
  it.each([
    {
      name: 'no keyring answers',
      arrange: () => (fake.keyringError = 'Cannot autolaunch D-Bus without X11 $DISPLAY'),
      text: `${NO_KEYRING}: Cannot autolaunch D-Bus without X11 $DISPLAY`,
    },
    {
      name: 'auth.json cannot be read',
      arrange: () => fake.failNext('plugin:store|load', `cannot read store file ${authJson}: Permission denied`),
      text: `cannot read store file ${authJson}: Permission denied`,
    },
    {
      name: 'auth.json is cut short',
      arrange: () => fake.files.set('auth.json', '{"access_token": "a'),
      text: `store file ${authJson} does not hold a JSON object`,
    },
    {
      name: 'the moved tokens cannot be saved',
      arrange: () => {
        fake.files.set('auth.json', { refresh_token: 'r' });
        fake.failNext('plugin:store|save', 'No space left on device (os error 28)');
      },
      text: `store file ${authJson}: No space left on device (os error 28)`,
    },
  ])('shows why in the window and runs no step when $name', async ({ arrange, text }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    arrange();
    const file = JSON.stringify(fake.files.get('auth.json'));
    const { appRoot } = await import('./main');
    const root = await appRoot;
    expect((await screen.findByRole('status')).textContent).toBe(text);
    expect(screen.getByAltText('Torvel logo')).toBeTruthy();
    expect(fake.stderr).toEqual([`error: ${text}`]);
    expect(fake.callsOf('plugin:store|load').map((args) => args.path)).not.toContain('config.json');
    expect(JSON.stringify(fake.files.get('auth.json'))).toBe(file);
    act(() => root?.unmount());
  });

  it('keeps no tokens in a build without a client id', async () => {
    fake.settings = { ...fake.settings, authClientId: '' };
    fake.keyringError = 'no keyring on this machine';
    fake.files.set('auth.json', { refresh_token: 'left in plain form' });
    const { appRoot } = await import('./main');
    const root = await appRoot;
    await screen.findByRole('navigation');
    expect(fake.calls.filter((call) => call.cmd.startsWith('plugin:token-store|'))).toEqual([]);
    expect(fake.callsOf('plugin:store|load')).toEqual([{ path: 'config.json' }]);
    expect(fake.file('auth.json')).toEqual({ refresh_token: 'left in plain form' });
    act(() => root?.unmount());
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
