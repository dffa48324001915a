import { X } from 'lucide-react';
import type { ReactNode } from 'react';

export interface ModalFrameProps {
  opened: boolean;
  onClose: () => void;
  children?: ReactNode;
}

// No key closes it: only the backdrop and the close button do.
export function ModalFrame({ opened, onClose, children }: ModalFrameProps) {
  if (!opened) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center p-4">
      <button type="button" aria-label="Close modal" onClick={onClose} className="absolute inset-0 bg-black/40 backdrop-blur-sm" />
      <div role="dialog" className="relative w-full max-w-[32rem] rounded-xl bg-white p-6 shadow-xl">
        <button type="button" aria-label="Close" onClick={onClose} className="absolute top-3 right-3 rounded p-1 text-slate-500 hover:bg-slate-100">
          <X className="h-5 w-5" />
        </button>
        {children}
      </div>
    </div>
  );
}
