import { useEffect } from 'react';

export const SCROLL_DELAY_MS = 300;

// Once `active` turns on, brings the end of the document (where a page shows
// its progress) into view after a short wait for it to render.
export function useScrollToEndWhile(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const timer = setTimeout(() => {
      window.scrollTo({ top: document.documentElement.scrollHeight, behavior: 'smooth' });
    }, SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [active]);
}
