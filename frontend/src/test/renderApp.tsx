// Renders the whole application against a fake bridge, as the main module
// does, with a fresh sign-in session and start-up run.
import { render } from '@testing-library/react';
import { http, HttpResponse } from 'msw';
import { StrictMode } from 'react';
import { App } from '../App';
import { AnalyticsClient } from '../analytics/AnalyticsClient';
import { AuthSession, type AuthUser } from '../auth/session';
import { createSettingsDefaults, resetSettingsState } from '../settings/settings';
import { setStartupRun, StartupRun } from '../startup/startupRun';
import type { FakeBridge } from './fakeBridge';
import { server } from './server';

export const AUTH_BASE = 'https://id.test';
export const AUTHENTICATE_URL = `${AUTH_BASE}/user_management/authenticate`;

/** An access token (unsigned) whose payload carries `claims`. */
export function accessToken(claims: Record<string, unknown>): string {
  const part = (value: unknown) =>
    btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(value))))
      .replace(/\+/g, '-')
      .replace(/\//g, '_')
      .replace(/=+$/, '');
  return `${part({ alg: 'RS256' })}.${part(claims)}.signature`;
}

/** A stored session that the identity service renews with `user`. */
export function signedIn(fake: FakeBridge, user: AuthUser = { id: 'user_1', email: 'a@b.test' }): void {
  fake.tokens.set('access_token', accessToken({ sid: 'session_1' }));
  fake.tokens.set('refresh_token', 'refresh-1');
  let round = 1;
  server.use(
    http.post(AUTHENTICATE_URL, () => {
      round++;
      return HttpResponse.json({
        access_token: accessToken({ sid: 'session_1', round }),
        refresh_token: `refresh-${round}`,
        user,
      });
    }),
  );
}

export interface RenderAppOptions {
  session?: AuthSession;
  analytics?: AnalyticsClient;
  strict?: boolean;
  initialPath?: string;
  run?: StartupRun;
}

export function renderApp(options: RenderAppOptions = {}) {
  resetSettingsState();
  const session = options.session ?? new AuthSession();
  const analytics = options.analytics ?? new AnalyticsClient(() => '');
  const run = options.run ?? new StartupRun({ analytics, settingsDefaults: createSettingsDefaults() });
  setStartupRun(run);
  const app = <App session={session} {...(options.initialPath ? { initialPath: options.initialPath } : {})} />;
  const result = render(options.strict === false ? app : <StrictMode>{app}</StrictMode>);
  return { ...result, session, analytics, run };
}
