// The sign-in session with the identity service: authorize in the system
// browser, code exchange and refresh, sign-out. One token operation at a
// time: refresh tokens are single-use, so two refreshes racing would have
// the service refuse the second, and its refusal would sign the user out.
import { buildSettings, DEEP_LINK_EVENT, errorText, failWith, focusWindow, listen, openUrl, type BuildSettings } from '../bridge/ipc';
import { createPkcePair } from './pkce';
import { deleteTokens, getAccessToken, getRefreshToken, sessionIdOf, storeTokens } from './tokens';

export interface AuthUser {
  id?: string;
  email?: string;
  profile_picture_url?: string | null;
  [key: string]: unknown;
}

export const NO_CODE_VERIFIER = 'No code verifier';
export const TOKEN_EXCHANGE_FAILED = 'Token exchange failed';
export const REFRESH_PERIOD_MS = 30_000;
/** How long one identity request may take before it fails as an unreachable service does. */
export const IDENTITY_TIME_LIMIT_MS = 15_000;
export const IDENTITY_NO_ANSWER = 'The identity service did not answer within 15 s';

interface TokenResponse {
  access_token: string;
  refresh_token: string;
  user: AuthUser;
}

function readTokenResponse(body: unknown): TokenResponse {
  const record = (body ?? {}) as Record<string, unknown>;
  if (typeof record.access_token !== 'string' || typeof record.refresh_token !== 'string') {
    failWith('The identity service answered without tokens');
  }
  const user = record.user && typeof record.user === 'object' ? (record.user as AuthUser) : {};
  return { access_token: record.access_token, refresh_token: record.refresh_token, user };
}

/** `work`'s outcome, or a rejection as soon as `signal` aborts, whichever comes first. */
function untilAborted<T>(work: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const abort = () => reject(new Error('aborted'));
    signal.addEventListener('abort', abort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', abort));
  });
}

export class AuthSession {
  /** The verifier of the last sign-in started; empty when none is pending. */
  pendingVerifier = '';
  private generation = 0;
  private operations = 0;
  private mountRefresh: Promise<AuthUser | null | undefined> | null = null;
  private codeListener: Promise<void> | null = null;
  private onSignedIn: ((user: AuthUser) => void) | null = null;
  private readonly settings: () => BuildSettings;

  constructor(settings: () => BuildSettings = buildSettings) {
    this.settings = settings;
  }

  /** A build without a client id signs nobody in and never asks the identity service. */
  get offered(): boolean {
    return this.settings().authClientId !== '';
  }

  get redirectUri(): string {
    return this.settings().websiteBaseUrl + '/auth/redirect';
  }

  authorizeUrl(challenge: string): string {
    const { authApiBaseUrl, authClientId } = this.settings();
    const query = new URLSearchParams([
      ['client_id', authClientId],
      ['redirect_uri', this.redirectUri],
      ['response_type', 'code'],
      ['code_challenge', challenge],
      ['code_challenge_method', 'S256'],
      ['provider', 'authkit'],
    ]);
    return `${authApiBaseUrl}/user_management/authorize?${query.toString()}`;
  }

  /** Opens the authorize page; resolves once the browser was asked to open it. */
  async signIn(): Promise<void> {
    const pair = await createPkcePair();
    this.pendingVerifier = pair.verifier;
    await openUrl(this.authorizeUrl(pair.challenge));
  }

  /** One request with its time limit; the body is read within the limit too. */
  private async post(body: Record<string, string>): Promise<{ ok: boolean; json: () => unknown }> {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), IDENTITY_TIME_LIMIT_MS);
    try {
      const { ok, text } = await untilAborted(
        (async () => {
          const response = await fetch(this.settings().authApiBaseUrl + '/user_management/authenticate', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(body),
            signal: controller.signal,
          });
          return { ok: response.ok, text: await response.text() };
        })(),
        controller.signal,
      );
      return {
        ok,
        json: () => {
          try {
            return JSON.parse(text) as unknown;
          } catch (error) {
            failWith(errorText(error));
          }
        },
      };
    } catch (error) {
      failWith(controller.signal.aborted ? IDENTITY_NO_ANSWER : errorText(error));
    } finally {
      clearTimeout(timer);
    }
  }

  private async keep(tokens: TokenResponse): Promise<void> {
    this.generation++;
    await storeTokens(tokens.access_token, tokens.refresh_token);
  }

  async exchangeCode(code: string): Promise<AuthUser> {
    if (!this.pendingVerifier) failWith(NO_CODE_VERIFIER);
    this.operations++;
    try {
      const response = await this.post({
        client_id: this.settings().authClientId,
        code,
        code_verifier: this.pendingVerifier,
        grant_type: 'authorization_code',
        redirect_uri: this.redirectUri,
      });
      if (!response.ok) failWith(TOKEN_EXCHANGE_FAILED);
      const tokens = readTokenResponse(response.json());
      this.pendingVerifier = '';
      await this.keep(tokens);
      return tokens.user;
    } finally {
      this.operations--;
    }
  }

  /**
   * The user of a renewed session, or null when there is none (no refresh
   * token, or the service refused it: the tokens are then deleted).
   * undefined when a later store replaced the tokens meanwhile: the answer is
   * stale, so it neither stores nor deletes anything.
   */
  async refreshSession(): Promise<AuthUser | null | undefined> {
    this.operations++;
    try {
      const startedAt = this.generation;
      const refreshToken = await getRefreshToken();
      if (!refreshToken) return null;
      const response = await this.post({
        client_id: this.settings().authClientId,
        grant_type: 'refresh_token',
        refresh_token: refreshToken,
      });
      if (!response.ok) {
        if (this.generation !== startedAt) return undefined;
        await this.clearTokens();
        return null;
      }
      const tokens = readTokenResponse(response.json());
      if (this.generation !== startedAt) return undefined;
      await this.keep(tokens);
      return tokens.user;
    } finally {
      this.operations--;
    }
  }

  /** A refresh of the timer; "skipped" while another token operation runs. */
  async tick(): Promise<AuthUser | null | undefined | 'skipped'> {
    if (this.operations > 0) return 'skipped';
    return this.refreshSession();
  }

  /** The refresh at mount, once per run however often the provider mounts. */
  refreshAtMount(): Promise<AuthUser | null | undefined> {
    if (!this.mountRefresh) this.mountRefresh = this.refreshSession();
    return this.mountRefresh;
  }

  async clearTokens(): Promise<void> {
    this.generation++;
    await deleteTokens();
  }

  getAccessToken(): Promise<string | null> {
    return getAccessToken();
  }

  /** Opens the service's log-out page when it can, and always forgets the tokens. */
  async signOut(): Promise<void> {
    try {
      const accessToken = await getAccessToken();
      const sid = accessToken ? sessionIdOf(accessToken) : null;
      if (sid) {
        const url = `${this.settings().authApiBaseUrl}/user_management/sessions/logout?session_id=${encodeURIComponent(sid)}`;
        await openUrl(url);
      } else {
        console.error('Sign-out: no session id in the stored access token');
      }
    } catch (error) {
      console.error('Sign-out: the log-out page could not be opened:', errorText(error));
    }
    try {
      await this.clearTokens();
    } catch (error) {
      console.error('Sign-out: the tokens could not be deleted:', errorText(error));
    }
  }

  /** Handles one URL of a "deep-link://new-url" event. */
  async handleLink(link: string): Promise<void> {
    let code: string | null;
    try {
      code = new URL(link).searchParams.get('code');
    } catch {
      return;
    }
    if (!code) return;
    try {
      const user = await this.exchangeCode(code);
      this.onSignedIn?.(user);
      await focusWindow();
    } catch (error) {
      console.error('Sign-in failed:', errorText(error));
    }
  }

  /** Follows arriving codes for the rest of the run; subscribes once. */
  listenForCodes(onSignedIn: (user: AuthUser) => void): Promise<void> {
    this.onSignedIn = onSignedIn;
    if (!this.codeListener) {
      this.codeListener = listen(DEEP_LINK_EVENT, ({ payload }) => {
        const links = Array.isArray(payload) ? payload : [payload];
        for (const link of links) if (typeof link === 'string') void this.handleLink(link);
      }).then(
        () => undefined,
        (error: unknown) => {
          this.codeListener = null;
          console.error('Listening for sign-in links failed:', errorText(error));
        },
      );
    }
    return this.codeListener;
  }
}

/** The session of this run. */
export const authSession = new AuthSession();

export const exchangeCode = (code: string) => authSession.exchangeCode(code);
export const refreshSession = () => authSession.refreshSession();
export const clearTokens = () => authSession.clearTokens();
