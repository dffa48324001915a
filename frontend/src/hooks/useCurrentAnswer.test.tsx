import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred } from '../test/pageBridge';
import { useCurrentAnswer } from './useCurrentAnswer';

type Answer = ReturnType<typeof deferred<string>>;

function asker() {
  const asked = new Map<string, Answer>();
  const ask = (key: string) => {
    if (key === '') return null;
    const answer = deferred<string>();
    asked.set(key, answer);
    return answer.promise;
  };
  return { asked, ask };
}

describe('useCurrentAnswer', () => {
  it('gives the answer for the current key only, dropping a late one for an earlier key', async () => {
    const { asked, ask } = asker();
    const { result, rerender } = renderHook(({ key }) => useCurrentAnswer(key, ask, 'none'), { initialProps: { key: 'a' } });
    expect(result.current).toBe('none');
    await act(async () => asked.get('a')!.resolve('answer a'));
    expect(result.current).toBe('answer a');

    rerender({ key: 'b' });
    // The old answer is not shown for the new key, not even for one render.
    expect(result.current).toBe('none');
    rerender({ key: 'c' });
    await act(async () => asked.get('b')!.resolve('answer b'));
    expect(result.current).toBe('none');
    await act(async () => asked.get('c')!.resolve('answer c'));
    expect(result.current).toBe('answer c');
  });

  it.each([
    ['a refusal', (answer: Answer) => answer.reject('Preview generation failed')],
    ['an answer after unmount', (answer: Answer) => answer.resolve('late')],
  ])('keeps the fallback after %s', async (what, settle) => {
    const { asked, ask } = asker();
    const { result, rerender, unmount } = renderHook(({ key }) => useCurrentAnswer(key, ask, 'none'), { initialProps: { key: 'a' } });
    await act(async () => asked.get('a')!.resolve('answer a'));
    rerender({ key: 'b' });
    if (what === 'an answer after unmount') unmount();
    await act(async () => settle(asked.get('b')!));
    expect(result.current).toBe('none');
  });

  it('asks nothing and gives the fallback when the asker has no question', () => {
    const { asked, ask } = asker();
    const { result } = renderHook(() => useCurrentAnswer('', ask, 'none'));
    expect(result.current).toBe('none');
    expect(asked.size).toBe(0);
  });
});
