import { ChevronDown } from 'lucide-react';
import { useId, useState, type InputHTMLAttributes } from 'react';

export interface FormFieldOption {
  label: string;
  value: string;
}

export interface FormFieldProps {
  label: string;
  type?: 'default' | 'select';
  className?: string;
  defaultValue?: string;
  onChange?: (text: string) => void;
  options?: FormFieldOption[];
  defaultInputProps?: InputHTMLAttributes<HTMLInputElement>;
}

// Keeps its own text, so the control shows what was typed even where the
// owner rejects it; a new `defaultValue` replaces that text.
export function FormField({ label, type = 'default', className = '', defaultValue = '', onChange, options = [], defaultInputProps }: FormFieldProps) {
  const id = useId();
  const [text, setText] = useState(defaultValue);
  const [given, setGiven] = useState(defaultValue);
  if (given !== defaultValue) {
    setGiven(defaultValue);
    setText(defaultValue);
  }

  const change = (value: string) => {
    setText(value);
    onChange?.(value);
  };

  const box = 'w-full rounded-lg border border-slate-300 bg-white px-3 py-2 text-slate-900 focus:border-blue-500 focus:outline-none';
  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <label htmlFor={id} className="text-sm font-medium text-slate-700">
        {label}
      </label>
      {type === 'select' ? (
        <div className="relative">
          <select id={id} value={text} onChange={(e) => change(e.target.value)} className={`${box} appearance-none pr-9`}>
            {options.map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
          <ChevronDown aria-hidden className="pointer-events-none absolute top-1/2 right-3 h-4 w-4 -translate-y-1/2 text-slate-500" />
        </div>
      ) : (
        <input id={id} type="text" {...defaultInputProps} value={text} onChange={(e) => change(e.target.value)} className={box} />
      )}
    </div>
  );
}
