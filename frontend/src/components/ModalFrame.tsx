import { X } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { useLatest } from '../hooks/useLatest';

export interface ModalFrameProps {
  opened: boolean;
  onClose: () => void;
  children?: ReactNode;
  /** Where the focus goes back when the dialog closes (else where it was before). */
  returnFocus?: RefObject<HTMLElement | null>;
}

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusablesIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// Modal for the pointer and the keyboard alike: the backdrop takes every
// click, the focus stays in the panel while it is open, and Escape closes it
// as the close button does. No key reaches the page behind.
export function ModalFrame({ opened, onClose, children, returnFocus }: ModalFrameProps) {
  const panel = useRef<HTMLDivElement>(null);
  const back = useLatest(returnFocus);

  useEffect(() => {
    if (!opened) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    panel.current?.focus();
    // Focus that lands behind the dialog (a script, a screen reader) comes back.
    const keepInside = (event: FocusEvent) => {
      const inside = panel.current;
      if (inside && event.target instanceof Node && !inside.contains(event.target)) inside.focus();
    };
    document.addEventListener('focusin', keepInside);
    return () => {
      document.removeEventListener('focusin', keepInside);
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the target the owner names at closing time, not at opening
      (back.current?.current ?? before)?.focus();
    };
  }, [opened, back]);

  if (!opened) return null;

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    if (event.key === 'Escape') {
      event.preventDefault();
      onClose();
      return;
    }
    const inside = panel.current;
    if (event.key !== 'Tab' || !inside) return;
    // The panel's own order, wrapping at both ends.
    event.preventDefault();
    const targets = focusablesIn(inside);
    if (targets.length === 0) {
      inside.focus();
      return;
    }
    const at = targets.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? targets.length - 1 : at - 1) : at === -1 || at === targets.length - 1 ? 0 : at + 1;
    targets[next]?.focus();
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4" onKeyDown={onKeyDown}>
      <button type="button" tabIndex={-1} aria-label="Close modal" onClick={onClose} className="absolute inset-0 bg-black/40 backdrop-blur-sm" />
      <div ref={panel} role="dialog" aria-modal="true" tabIndex={-1} className="relative w-full max-w-[32rem] rounded-xl bg-white p-6 shadow-xl outline-none">
        <button type="button" aria-label="Close" onClick={onClose} className="absolute top-3 right-3 rounded p-1 text-slate-600 hover:bg-slate-100">
          <X className="h-5 w-5" />
        </button>
        {children}
      </div>
    </div>
  );
}
