import { useEffect, useRef, type ReactNode } from 'react';
import { useLatest } from '../hooks/useLatest';

/** A panel under its anchor that closes on a click anywhere outside it. */
export function Dropdown({ opened, onClose, children }: { opened: boolean; onClose: () => void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useLatest(onClose);

  useEffect(() => {
    const onDocumentClick = (event: MouseEvent) => {
      if (panel.current && event.target instanceof Node && panel.current.contains(event.target)) return;
      close.current();
    };
    document.addEventListener('click', onDocumentClick);
    return () => document.removeEventListener('click', onDocumentClick);
  }, [close]);

  if (!opened) return null;
  return (
    <div ref={panel} role="menu" className="absolute right-0 top-full z-20 mt-2 min-w-40 rounded-lg border border-slate-200 bg-white p-1 shadow-lg">
      {children}
    </div>
  );
}
