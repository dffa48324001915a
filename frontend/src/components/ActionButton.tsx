import type { ReactNode, Ref } from 'react';

export interface ActionButtonProps {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onClick?: () => void;
  className?: string;
  variant?: 'primary' | 'danger';
  ref?: Ref<HTMLButtonElement>;
}

export function ActionButton({ label, icon, disabled = false, onClick, className = '', variant = 'primary', ref }: ActionButtonProps) {
  const look = variant === 'danger' ? 'bg-red-600 hover:bg-red-700' : 'bg-gradient-to-r from-blue-600 to-teal-700 hover:from-blue-700 hover:to-teal-800';
  return (
    <button
      ref={ref}
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={`inline-flex items-center justify-center gap-2 rounded-lg px-5 py-2.5 font-medium text-white shadow-sm transition ${look} disabled:cursor-not-allowed disabled:opacity-40 ${className}`}
    >
      {icon}
      <span>{label}</span>
    </button>
  );
}
