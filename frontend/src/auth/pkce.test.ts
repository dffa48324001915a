import { describe, expect, it, vi } from 'vitest';
import { createPkcePair, pkceChallenge, VERIFIER_ALPHABET } from './pkce';

describe('PKCE', () => {
  it('gives the S256 challenge of the RFC 7636 example', async () => {
    expect(await pkceChallenge('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk')).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('draws 64 characters of the unreserved alphabet, byte modulo 66', async () => {
    expect(VERIFIER_ALPHABET).toHaveLength(66);
    const bytes = Array.from({ length: 64 }, (_, i) => (i * 67 + 65) % 256);
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array).set(bytes);
      return array;
    });
    const pair = await createPkcePair();
    expect(pair.verifier).toBe(bytes.map((byte) => VERIFIER_ALPHABET[byte % 66]).join(''));
    expect(pair.verifier.slice(0, 4)).toBe('~ABK');
    expect(pair.challenge).toBe(await pkceChallenge(pair.verifier));
    expect(pair.challenge).toMatch(/^[A-Za-z0-9_-]{43}$/);
  });

  it('draws a new verifier each time', async () => {
    const [a, b] = await Promise.all([createPkcePair(), createPkcePair()]);
    expect(a.verifier).toMatch(/^[A-Za-z0-9._~-]{64}$/);
    expect(a.verifier).not.toBe(b.verifier);
  });
});
