import { ArrowUp, FolderOpen } from 'lucide-react';
import { openDialog } from '../bridge/ipc';

export const defaultVideoExtensions = ['mp4', 'mov', 'avi', 'flv', 'mpeg', 'mpg', 'ts', 'mts', 'm2ts'];

export const directoryPickerOptions = {
  directory: true,
  multiple: false,
  recursive: false,
  title: 'Select Directory',
  canCreateDirectories: true,
};

export function videoPickerOptions(extensions: string[] = defaultVideoExtensions) {
  return {
    multiple: true,
    title: 'Select Video Files',
    filters: [{ name: 'Video files', extensions }],
  };
}

export interface FilePickerProps {
  label: string;
  placeholder: string;
  directory?: boolean;
  value: string[] | null;
  onValueChange: (paths: string[]) => void;
  className?: string;
  videoExtensions?: string[];
}

export function FilePicker({ label, placeholder, directory = false, value, onValueChange, className = '', videoExtensions }: FilePickerProps) {
  const pick = async () => {
    const result = await openDialog(directory ? directoryPickerOptions : videoPickerOptions(videoExtensions));
    // A cancelled dialog changes nothing.
    if (result === null || result === undefined) return;
    onValueChange(Array.isArray(result) ? result : [result]);
  };
  const open = () => {
    void pick();
  };

  if (directory) {
    const folder = value?.[0];
    return (
      <div className={`flex flex-col gap-1 ${className}`}>
        <span className="text-sm font-medium text-slate-700">{label}</span>
        <div className="flex items-stretch gap-2">
          <button
            type="button"
            onClick={open}
            title={folder}
            className={`min-w-0 flex-1 truncate rounded-lg border px-3 py-2 text-left ${
              folder ? 'border-blue-400 bg-blue-50 text-slate-900' : 'border-slate-300 bg-white text-slate-600'
            }`}
          >
            {folder ?? placeholder}
          </button>
          <button
            type="button"
            onClick={open}
            aria-label={label}
            className="flex aspect-square items-center justify-center rounded-lg border border-slate-300 bg-white px-2 text-slate-600 hover:bg-slate-100"
          >
            <FolderOpen className="h-5 w-5" />
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className={`flex flex-col gap-1 ${className}`}>
      <span className="text-sm font-medium text-slate-700">{label}</span>
      <button
        type="button"
        onClick={open}
        className="flex flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed border-slate-300 bg-white px-4 py-6 text-slate-500 hover:border-blue-400 hover:text-blue-600"
      >
        <ArrowUp className="h-6 w-6" />
        <span>{placeholder}</span>
      </button>
    </div>
  );
}
