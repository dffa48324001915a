import { useLayoutEffect, useRef, type RefObject } from 'react';

// A ref that holds the value of the latest committed render, for callbacks
// that live across renders (listeners, cleanups). It is written after the
// commit, not during render: a render React drops leaves it as it was.
export function useLatest<T>(value: T): RefObject<T> {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}
