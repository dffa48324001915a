// The sign-in tokens in the protected token store, and the move of tokens
// that older runs left in plain form in "auth.json".
import { errorText, loadStore, tokenStore, type StoreHandle, type TokenName } from '../bridge/ipc';
import type { StartupFailure } from '../startup/startupFailure';

export const LEGACY_TOKEN_FILE = 'auth.json';
const TOKEN_NAMES: TokenName[] = ['access_token', 'refresh_token'];

export const NO_KEYRING = 'No Secret Service keyring answers, so the sign-in tokens cannot be kept';

/**
 * Checks that the keyring answers, then moves tokens out of "auth.json".
 * Gives why the start-up cannot go on, or null; "auth.json" is only saved
 * once every token in it has been moved.
 */
export async function startTokenStorage(): Promise<StartupFailure | null> {
  // The token store has no "open": a first read shows whether it answers.
  try {
    await tokenStore.get('access_token');
  } catch (error) {
    return { message: `${NO_KEYRING}: ${errorText(error)}` };
  }
  let legacy: StoreHandle;
  try {
    legacy = await loadStore(LEGACY_TOKEN_FILE);
  } catch (error) {
    // The program's refusal names the file.
    return { message: errorText(error) };
  }
  try {
    let moved = false;
    for (const name of TOKEN_NAMES) {
      const stored = await legacy.get(name);
      if (!stored.exists) continue;
      if (typeof stored.value === 'string') await tokenStore.set(name, stored.value);
      await legacy.delete(name);
      moved = true;
    }
    if (moved) await legacy.save();
    return null;
  } catch (error) {
    return { message: errorText(error), file: LEGACY_TOKEN_FILE };
  }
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
