import { http, HttpResponse } from 'msw';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { accessToken, AUTHENTICATE_URL } from '../test/renderApp';
import { server } from '../test/server';
import { pkceChallenge } from './pkce';
import { AuthSession, IDENTITY_NO_ANSWER, IDENTITY_TIME_LIMIT_MS } from './session';
import { NO_KEYRING, sessionIdOf, startTokenStorage } from './tokens';

let fake: FakeBridge;
let session: AuthSession;
beforeEach(() => {
  fake = installFakeBridge();
  session = new AuthSession();
});

/** Records the raw bodies the identity service receives and answers with `answer`. */
function identity(answer: (body: Record<string, string>) => Response | Promise<Response>) {
  const bodies: string[] = [];
  server.use(
    http.post(AUTHENTICATE_URL, async ({ request }) => {
      expect(request.headers.get('content-type')).toBe('application/json');
      const text = await request.text();
      bodies.push(text);
      return answer(JSON.parse(text) as Record<string, string>);
    }),
  );
  return bodies;
}

const tokensFor = (round: number, user: Record<string, unknown> = { id: 'user_1' }) =>
  HttpResponse.json({ access_token: accessToken({ sid: 'sess', round }), refresh_token: `refresh-${round}`, user });

describe('sign-in', () => {
  it('opens the authorize page with its keys in order', async () => {
    await session.signIn();
    expect(fake.openedUrls).toHaveLength(1);
    const url = new URL(fake.openedUrls[0]!);
    expect(url.origin + url.pathname).toBe('https://id.test/user_management/authorize');
    expect([...url.searchParams.keys()]).toEqual(['client_id', 'redirect_uri', 'response_type', 'code_challenge', 'code_challenge_method', 'provider']);
    expect(Object.fromEntries(url.searchParams)).toEqual({
      client_id: 'client_01ARZ3NDEKTSV4RRFFQ69G5FAV',
      redirect_uri: 'https://site.test/auth/redirect',
      response_type: 'code',
      code_challenge: await pkceChallenge(session.pendingVerifier),
      code_challenge_method: 'S256',
      provider: 'authkit',
    });
    expect(fake.openedUrls[0]).toContain('redirect_uri=https%3A%2F%2Fsite.test%2Fauth%2Fredirect');
  });

  it('fails when the browser cannot be asked', async () => {
    fake.failNext('plugin:opener|open_url', 'no browser');
    await expect(session.signIn()).rejects.toBe('no browser');
  });

  it('exchanges a code with the verifier of the last sign-in, members in order', async () => {
    const bodies = identity(() => tokensFor(1, { id: 'u', profile_picture_url: null }));
    await session.signIn();
    await session.signIn();
    const verifier = session.pendingVerifier;
    const user = await session.exchangeCode('code-1');
    expect(user).toEqual({ id: 'u', profile_picture_url: null });
    expect(bodies).toEqual([
      JSON.stringify({
        client_id: 'client_01ARZ3NDEKTSV4RRFFQ69G5FAV',
        code: 'code-1',
        code_verifier: verifier,
        grant_type: 'authorization_code',
        redirect_uri: 'https://site.test/auth/redirect',
      }),
    ]);
    expect(session.pendingVerifier).toBe('');
    expect(fake.tokens.get('refresh_token')).toBe('refresh-1');
    expect(fake.callsOf('plugin:token-store|set').map((args) => args.name)).toEqual(['access_token', 'refresh_token']);
  });

  it.each([
    ['a refusal', () => new HttpResponse('denied', { status: 401 }), 'Token exchange failed'],
    ['a body that is not JSON', () => new HttpResponse('<html>', { status: 200 }), expect.stringContaining('JSON')],
    ['no network', () => HttpResponse.error(), expect.any(String)],
  ])('fails on %s, storing nothing and keeping the verifier', async (_name, answer, text) => {
    identity(answer);
    await session.signIn();
    const verifier = session.pendingVerifier;
    await expect(session.exchangeCode('c')).rejects.toEqual(text);
    expect(session.pendingVerifier).toBe(verifier);
    expect(fake.tokens.size).toBe(0);
  });

  it('sends nothing without a pending sign-in', async () => {
    const bodies = identity(() => tokensFor(1));
    await expect(session.exchangeCode('c')).rejects.toBe('No code verifier');
    expect(bodies).toEqual([]);
  });
});

describe('refresh', () => {
  it('makes no request without a refresh token', async () => {
    const bodies = identity(() => tokensFor(1));
    expect(await session.refreshSession()).toBeNull();
    expect(bodies).toEqual([]);
  });

  it('replaces both tokens, members in order', async () => {
    fake.tokens.set('access_token', 'old-access');
    fake.tokens.set('refresh_token', 'old-refresh');
    const bodies = identity(() => tokensFor(2, { id: 'me' }));
    expect(await session.refreshSession()).toEqual({ id: 'me' });
    expect(bodies).toEqual([JSON.stringify({ client_id: 'client_01ARZ3NDEKTSV4RRFFQ69G5FAV', grant_type: 'refresh_token', refresh_token: 'old-refresh' })]);
    expect(fake.tokens.get('refresh_token')).toBe('refresh-2');
    expect(sessionIdOf(fake.tokens.get('access_token')!)).toBe('sess');
  });

  it('deletes both tokens when the service refuses', async () => {
    fake.tokens.set('access_token', 'a');
    fake.tokens.set('refresh_token', 'r');
    identity(() => HttpResponse.json({ error: 'invalid_grant' }, { status: 400 }));
    expect(await session.refreshSession()).toBeNull();
    expect(fake.tokens.size).toBe(0);
  });

  it.each([
    ['a body that is not JSON', () => new HttpResponse('oops', { status: 200 })],
    ['no network', () => HttpResponse.error()],
  ])('fails on %s and keeps the tokens', async (_name, answer) => {
    fake.tokens.set('refresh_token', 'r');
    identity(answer);
    await expect(session.refreshSession()).rejects.toEqual(expect.any(String));
    expect(fake.tokens.get('refresh_token')).toBe('r');
  });

  it('gives up on a service that does not answer within 15 s, keeping the tokens', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fake.tokens.set('refresh_token', 'r');
      let aborted = false;
      server.use(
        http.post(AUTHENTICATE_URL, ({ request }) => {
          request.signal.addEventListener('abort', () => (aborted = true));
          return new Promise<Response>(() => {});
        }),
      );
      let settled = false;
      const refresh = session.refreshSession().finally(() => (settled = true));
      refresh.catch(() => {});
      await vi.advanceTimersByTimeAsync(IDENTITY_TIME_LIMIT_MS - 100);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(100);
      await expect(refresh).rejects.toBe(IDENTITY_NO_ANSWER);
      expect(aborted).toBe(true);
      expect(fake.tokens.get('refresh_token')).toBe('r');
    } finally {
      vi.useRealTimers();
    }
  });

  it('holds the time limit while the body arrives, too', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      fake.tokens.set('refresh_token', 'r');
      server.use(
        http.post(AUTHENTICATE_URL, () => {
          // Headers at once, then a body that never ends.
          const stream = new ReadableStream({ start: (controller) => controller.enqueue(new TextEncoder().encode('{')) });
          return new HttpResponse(stream, { status: 200, headers: { 'Content-Type': 'application/json' } });
        }),
      );
      const refresh = session.refreshSession();
      refresh.catch(() => {});
      await vi.advanceTimersByTimeAsync(IDENTITY_TIME_LIMIT_MS);
      await expect(refresh).rejects.toBe(IDENTITY_NO_ANSWER);
      expect(fake.tokens.get('refresh_token')).toBe('r');
    } finally {
      vi.useRealTimers();
    }
  });

  it('stores nothing from a refresh that a code exchange overtook', async () => {
    fake.tokens.set('refresh_token', 'r0');
    let releaseRefresh: () => void = () => {};
    const refreshHeld = new Promise<void>((resolve) => (releaseRefresh = resolve));
    identity(async (body) => {
      if (body.grant_type === 'refresh_token') {
        await refreshHeld;
        return new HttpResponse(null, { status: 400 });
      }
      return tokensFor(7, { id: 'fresh' });
    });
    await session.signIn();
    const refresh = session.refreshSession();
    expect(await session.exchangeCode('c')).toEqual({ id: 'fresh' });
    releaseRefresh();
    expect(await refresh).toBeUndefined();
    expect(fake.tokens.get('refresh_token')).toBe('refresh-7');
    expect(fake.callsOf('plugin:token-store|delete')).toEqual([]);
  });

  it('starts no timer refresh while another token operation runs', async () => {
    fake.tokens.set('refresh_token', 'r0');
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const bodies = identity(async () => {
      await held;
      return tokensFor(1);
    });
    const first = session.refreshAtMount();
    expect(await session.tick()).toBe('skipped');
    expect(session.refreshAtMount()).toBe(first);
    release();
    await first;
    expect(bodies).toHaveLength(1);
    expect(await session.tick()).toEqual({ id: 'user_1' });
    expect(bodies).toHaveLength(2);
  });
});

describe('sign-out', () => {
  it.each([
    ['a token with a sid', accessToken({ sid: 'session_01H~?/' }), ['https://id.test/user_management/sessions/logout?session_id=session_01H~%3F%2F']],
    ['a token without a sid', accessToken({ sub: 'u' }), []],
    ['a token that does not decode', 'not-a-token', []],
    ['no token', null, []],
  ])('with %s: opens what it can and always forgets the tokens', async (_name, token, opened) => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    if (token !== null) fake.tokens.set('access_token', token);
    fake.tokens.set('refresh_token', 'r');
    await session.signOut();
    expect(fake.openedUrls).toEqual(opened);
    expect(fake.tokens.size).toBe(0);
    expect(log).toHaveBeenCalledTimes(opened.length === 0 ? 1 : 0);
  });

  it('forgets the tokens when the browser cannot be launched', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.tokens.set('access_token', accessToken({ sid: 's' }));
    fake.failNext('plugin:opener|open_url', 'no browser');
    await session.signOut();
    expect(fake.tokens.size).toBe(0);
    expect(log).toHaveBeenCalledWith(expect.stringContaining('log-out page'), 'no browser');
  });

  it('decodes a payload that needs the base64url characters', () => {
    // "?>" and "~~" encode to characters of the URL-safe set only.
    const claims = { sid: 'sess_é', note: '?>?>~~~' };
    const token = accessToken(claims);
    expect(token.split('.')[1]).toMatch(/[-_]/);
    expect(sessionIdOf(token)).toBe('sess_é');
  });
});

describe('token storage start', () => {
  it('moves tokens out of auth.json and saves it once', async () => {
    fake.files.set('auth.json', { access_token: 'a1', refresh_token: 'r1', other: true });
    expect(await startTokenStorage()).toBeNull();
    expect(Object.fromEntries(fake.tokens)).toEqual({ access_token: 'a1', refresh_token: 'r1' });
    expect(fake.file('auth.json')).toEqual({ other: true });
    expect(fake.callsOf('plugin:store|save')).toHaveLength(1);
  });

  it('writes nothing when auth.json holds no tokens', async () => {
    expect(await startTokenStorage()).toBeNull();
    expect(fake.files.has('auth.json')).toBe(false);
    expect(fake.callsOf('plugin:token-store|set')).toEqual([]);
  });

  const authJson = '/home/user/.config/com.nordekt.torvel/auth.json';
  it.each([
    {
      name: 'the keyring does not answer',
      arrange: () => (fake.keyringError = 'Could not connect: No such file or directory'),
      failure: { message: `${NO_KEYRING}: Could not connect: No such file or directory` },
    },
    {
      name: 'auth.json cannot be read',
      arrange: () => fake.failNext('plugin:store|load', `cannot read store file ${authJson}: Permission denied`),
      failure: { message: `cannot read store file ${authJson}: Permission denied` },
    },
    {
      name: 'auth.json is not an object',
      arrange: () => fake.files.set('auth.json', [1, 2, 3]),
      failure: { message: `store file ${authJson} does not hold a JSON object` },
    },
    {
      name: 'the moved tokens cannot be saved',
      arrange: () => fake.failNext('plugin:store|save', 'Read-only file system (os error 30)'),
      failure: { message: 'Read-only file system (os error 30)', file: 'auth.json' },
    },
  ])('gives why it cannot go on when $name, leaving auth.json as it was', async ({ arrange, failure }) => {
    fake.files.set('auth.json', { access_token: 'a1' });
    arrange();
    const file = JSON.stringify(fake.files.get('auth.json'));
    expect(await startTokenStorage()).toEqual(failure);
    expect(JSON.stringify(fake.files.get('auth.json'))).toBe(file);
  });
});
