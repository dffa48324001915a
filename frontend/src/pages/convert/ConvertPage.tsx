import { Play, X } from 'lucide-react';
import { useState } from 'react';
import { useFinishAnalytics } from '../../analytics/useFinishAnalytics';
import { invoke } from '../../bridge/ipc';
import { ActionButton } from '../../components/ActionButton';
import { CheckboxField } from '../../components/CheckboxField';
import { ConfigurationModal } from '../../components/ConfigurationModal';
import { FilePicker } from '../../components/FilePicker';
import { JobFailure } from '../../components/JobFailure';
import { fileNameOf, formatSize } from '../../components/format';
import { ProgressBar } from '../../components/ProgressBar';
import { BackendEvent } from '../../hooks/backend';
import { usePageJob } from '../../hooks/usePageJob';
import { useScrollToEndWhile } from '../../hooks/useScrollToEndWhile';
import { useVideosStats } from '../../hooks/useVideosStats';
import { useSetting } from '../../settings/useSetting';
import { buildConvertConfig, type ConvertPageProperties } from './buildConvertConfig';

export function ConvertPage() {
  const { processing, jobId, percentage, error, start, cancel } = usePageJob(BackendEvent.CONVERT_PROGRESS, 'cancel_convert');
  const [videos, setVideos] = useState<string[] | null>(null);
  const [destination, setDestination] = useState<string[] | null>(null);
  const [removeOriginals, setRemoveOriginals] = useState(false);
  const [output] = useSetting('convert-migrate');
  const stats = useVideosStats(videos);

  const config = buildConvertConfig({ output, videos, destination, removeOriginals });
  const properties: ConvertPageProperties = { ...config, stats };
  useFinishAnalytics(BackendEvent.CONVERT_FINISH, properties);
  useScrollToEndWhile(processing);

  const hasVideos = (videos?.length ?? 0) > 0;
  const canProcess = hasVideos && destination?.[0] !== undefined && stats !== null && stats.files_count > 0;

  const process = () => start(output !== undefined && canProcess ? () => invoke('convert_and_move', { config }) : null);

  return (
    <div className="flex flex-col gap-6" data-page="convert">
      <div>
        <h1 className="text-2xl font-bold text-slate-900">Convert &amp; Migrate Videos</h1>
        <p className="text-slate-600">Batch convert videos to a different format and organize them in a new location</p>
      </div>

      <FilePicker label="Videos to convert:" placeholder="Select videos" value={videos} onValueChange={setVideos} />
      {hasVideos && (
        <ul className="flex flex-col gap-0.5 text-sm text-slate-700" aria-label="Chosen videos">
          {videos?.map((path, index) => (
            <li key={`${index}:${path}`}>{`• ${fileNameOf(path)}`}</li>
          ))}
        </ul>
      )}

      <div className="rounded-lg border border-slate-200 bg-white p-4 text-slate-700" data-testid="convert-stats">
        <p>
          Videos number: <strong>{stats?.files_count ?? 0}</strong>
        </p>
        <p>
          Total size: <strong>{stats && stats.total_bytes ? formatSize(stats.total_bytes, false) : 0}</strong>
        </p>
      </div>

      <FilePicker
        label="Destination folder:"
        placeholder="Select destination folder for converted videos"
        directory
        value={destination}
        onValueChange={setDestination}
      />
      <CheckboxField label="Remove originals?" onChange={setRemoveOriginals} />

      <div className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-3">
          <ConfigurationModal storeId="convert-migrate" />
          {processing ? (
            <ActionButton label="Cancel" variant="danger" icon={<X className="h-4 w-4" />} disabled={jobId === null} onClick={() => void cancel()} />
          ) : (
            <ActionButton label="Process Videos" icon={<Play className="h-4 w-4" />} disabled={!canProcess} onClick={() => void process()} />
          )}
        </div>
        <JobFailure text={error} />
      </div>
      {processing && <ProgressBar percentage={percentage} />}
    </div>
  );
}
