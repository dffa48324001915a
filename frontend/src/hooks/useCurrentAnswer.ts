import { useEffect, useState } from 'react';

// The answer of `ask(key)` for the current key, else `fallback`: while it is
// awaited, when it was refused, and when `ask` asks nothing (null). An answer
// that arrives for an earlier key, or after unmount, is dropped.
export function useCurrentAnswer<K, T>(key: K, ask: (key: K) => Promise<T> | null, fallback: T): T {
  const [answer, setAnswer] = useState<{ key: K; value: T } | null>(null);

  useEffect(() => {
    let current = true;
    ask(key)?.then(
      (value) => {
        if (current) setAnswer({ key, value });
      },
      () => {
        if (current) setAnswer(null);
      },
    );
    return () => {
      current = false;
    };
    // A new `ask` for the same key asks nothing again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return answer !== null && Object.is(answer.key, key) ? answer.value : fallback;
}
