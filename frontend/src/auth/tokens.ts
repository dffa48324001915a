// The sign-in tokens in the protected token store, and the move of tokens
// that older runs left in plain form in "auth.json".
import { loadStore, tokenStore, type TokenName } from '../bridge/ipc';

export const LEGACY_TOKEN_FILE = 'auth.json';
const TOKEN_NAMES: TokenName[] = ['access_token', 'refresh_token'];

/** Checks that the keyring answers, then moves tokens out of "auth.json". */
export async function startTokenStorage(): Promise<void> {
  // The token store has no "open": a first read shows whether it answers.
  await tokenStore.get('access_token');
  const legacy = await loadStore(LEGACY_TOKEN_FILE);
  let moved = false;
  for (const name of TOKEN_NAMES) {
    const stored = await legacy.get(name);
    if (!stored.exists) continue;
    if (typeof stored.value === 'string') await tokenStore.set(name, stored.value);
    await legacy.delete(name);
    moved = true;
  }
  if (moved) await legacy.save();
}

export function getAccessToken(): Promise<string | null> {
  return tokenStore.get('access_token');
}

export function getRefreshToken(): Promise<string | null> {
  return tokenStore.get('refresh_token');
}

export async function storeTokens(accessToken: string, refreshToken: string): Promise<void> {
  await tokenStore.set('access_token', accessToken);
  await tokenStore.set('refresh_token', refreshToken);
}

export async function deleteTokens(): Promise<void> {
  await tokenStore.delete('access_token');
  await tokenStore.delete('refresh_token');
}

/** The `sid` claim of an access token, or null when it has none or does not decode. */
export function sessionIdOf(accessToken: string): string | null {
  const parts = accessToken.split('.');
  if (parts.length !== 3 || !parts[1]) return null;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const binary = atob(padded);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder().decode(bytes));
    if (!payload || typeof payload !== 'object') return null;
    const sid = (payload as { sid?: unknown }).sid;
    return typeof sid === 'string' && sid !== '' ? sid : null;
  } catch {
    return null;
  }
}
