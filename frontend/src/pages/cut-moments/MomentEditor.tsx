import { Trash } from 'lucide-react';
import { fileNameOf } from '../../components/format';
import type { TVideoMoment } from './moment';
import { MomentList } from './MomentList';
import { MomentPlayer } from './MomentPlayer';

export interface MomentEditorProps {
  src: string;
  moments: TVideoMoment[];
  className?: string;
  onMomentsChange: (moments: TVideoMoment[]) => void;
  onVideoRemoval: (src: string) => void;
}

// One chosen video: its name, its preview and the moments marked in it.
export function MomentEditor({ src, moments, className = '', onMomentsChange, onVideoRemoval }: MomentEditorProps) {
  const fileName = fileNameOf(src);
  return (
    <section className={`flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm ${className}`} aria-label={fileName}>
      <div className="flex items-center gap-3">
        <h3 className="min-w-0 flex-1 truncate font-semibold text-slate-900" title={fileName}>
          {fileName}
        </h3>
        <button
          type="button"
          aria-label="Remove video"
          onClick={() => onVideoRemoval(src)}
          className="rounded p-1.5 text-slate-500 hover:bg-red-50 hover:text-red-600"
        >
          <Trash className="h-5 w-5" />
        </button>
      </div>

      <MomentPlayer src={src}>
        <MomentList src={src} moments={moments} onMomentsChange={onMomentsChange} />
      </MomentPlayer>
    </section>
  );
}
