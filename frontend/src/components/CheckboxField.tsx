import { useState } from 'react';

export interface CheckboxFieldProps {
  label: string;
  className?: string;
  defaultValue?: boolean;
  disabled?: boolean;
  onChange?: (checked: boolean) => void;
}

export function CheckboxField({ label, className = '', defaultValue = false, disabled = false, onChange }: CheckboxFieldProps) {
  const [checked, setChecked] = useState(defaultValue);
  const [given, setGiven] = useState(defaultValue);
  if (given !== defaultValue) {
    setGiven(defaultValue);
    setChecked(defaultValue);
  }

  return (
    <label className={`inline-flex cursor-pointer items-center gap-2 select-none ${disabled ? 'cursor-not-allowed opacity-60' : ''} ${className}`}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => {
          setChecked(e.target.checked);
          onChange?.(e.target.checked);
        }}
        className="h-4 w-4 accent-blue-600"
      />
      <span className="text-slate-800">{label}</span>
    </label>
  );
}
