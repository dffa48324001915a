import { useEffect, useRef, type DependencyList } from 'react';

// Runs `effect` once `delayMs` has passed since the dependencies last changed,
// as long as it stays enabled for the whole wait.
export function useDebouncedEffect(effect: () => void, deps: DependencyList, delayMs: number, enabled = true): void {
  const latest = useRef(effect);
  useEffect(() => {
    latest.current = effect;
  });
  useEffect(() => {
    if (!enabled) return;
    const timer = setTimeout(() => latest.current(), delayMs);
    return () => clearTimeout(timer);
    // The caller's dependencies decide when the wait starts again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, delayMs, enabled]);
}
