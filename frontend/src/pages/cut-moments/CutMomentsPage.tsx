import { Scissors, X } from 'lucide-react';
import { useMemo, useState } from 'react';
import { analyticsClient } from '../../analytics/AnalyticsClient';
import { AnalyticsEvent } from '../../analytics/events';
import { useFinishAnalytics } from '../../analytics/useFinishAnalytics';
import { invoke } from '../../bridge/ipc';
import { ActionButton } from '../../components/ActionButton';
import { ConfigurationModal } from '../../components/ConfigurationModal';
import { FilePicker } from '../../components/FilePicker';
import { JobFailure } from '../../components/JobFailure';
import { ProgressBar } from '../../components/ProgressBar';
import { BackendEvent } from '../../hooks/backend';
import { usePageJob } from '../../hooks/usePageJob';
import { useScrollToEndWhile } from '../../hooks/useScrollToEndWhile';
import { useVideosStats } from '../../hooks/useVideosStats';
import { useSetting } from '../../settings/useSetting';
import { buildCutMomentsConfig, type CutPageProperties } from './buildCutMomentsConfig';
import { DefaultMomentLengthPanel } from './DefaultMomentLengthPanel';
import { MomentEditor } from './MomentEditor';
import type { TVideoMoment } from './moment';

export const cutVideoExtensions = ['mp4', 'mov', 'avi', 'ts', 'mts', 'm2ts', 'flv', 'mpeg', 'mpg'];

export function processAllLabel(count: number): string {
  return count >= 1 ? `Process All (${count} Moments)` : 'Process All ';
}

export function CutMomentsPage() {
  const { processing, jobId, percentage, error, start, cancel } = usePageJob(BackendEvent.CUT_MOMENTS_PROGRESS, 'cancel_cut_moments');
  const [videos, setVideos] = useState<string[] | null>(null);
  const [moments, setMoments] = useState<TVideoMoment[]>([]);
  const [destination, setDestination] = useState<string[] | null>(null);
  const [output] = useSetting('cut-moments');
  // One entry per moment: a video with three moments is counted three times.
  const momentVideos = useMemo(() => moments.map((moment) => moment.video), [moments]);
  const stats = useVideosStats(momentVideos);

  const config = buildCutMomentsConfig({ output, destination, moments });
  const properties: CutPageProperties = { ...config, stats };
  useFinishAnalytics(BackendEvent.CUT_MOMENTS_FINISH, properties);
  useFinishAnalytics(BackendEvent.PREVIEW_FINISH, properties);
  useScrollToEndWhile(processing);

  const canProcess = destination?.[0] !== undefined && moments.length > 0 && stats !== null;

  const chooseVideos = (paths: string[]) => {
    setVideos(paths);
    setMoments([]);
  };
  const removeVideo = (path: string) => {
    setVideos((current) => current?.filter((video) => video !== path) ?? current);
    setMoments((current) => current.filter((moment) => moment.video !== path));
  };

  const process = () =>
    start(
      output !== undefined && canProcess
        ? () => {
            void analyticsClient.track(AnalyticsEvent.CUT_MOMENTS_PROCESS_BEGIN, properties);
            return invoke('cut_moments', { config });
          }
        : null,
    );

  return (
    <div className="flex flex-col gap-6" data-page="cut-moments">
      <div>
        <h1 className="text-2xl font-bold text-slate-900">Cut Video Moments</h1>
        <p className="text-slate-600">Extract specific moments from your videos with configurable time buffers</p>
      </div>

      <DefaultMomentLengthPanel storeId="default-moment-length" />

      <FilePicker label="Video Files" placeholder="Add Video Files" value={videos} onValueChange={chooseVideos} videoExtensions={cutVideoExtensions} />
      {videos && videos.length > 0 && (
        <div className="flex flex-col gap-4">
          {videos.map((path, index) => (
            <MomentEditor key={`${index}:${path}`} src={path} moments={moments} onMomentsChange={setMoments} onVideoRemoval={removeVideo} />
          ))}
        </div>
      )}

      <FilePicker
        label="Destination folder:"
        placeholder="Select destination folder for moments"
        directory
        value={destination}
        onValueChange={setDestination}
      />

      <div className="flex flex-col gap-2">
        <div className="flex flex-wrap items-center gap-3">
          <ConfigurationModal storeId="cut-moments" />
          {processing ? (
            <ActionButton label="Cancel" variant="danger" icon={<X className="h-4 w-4" />} disabled={jobId === null} onClick={() => void cancel()} />
          ) : (
            <ActionButton
              label={processAllLabel(moments.length)}
              icon={<Scissors className="h-4 w-4" />}
              disabled={!canProcess}
              onClick={() => void process()}
            />
          )}
        </div>
        <JobFailure text={error} />
      </div>
      {processing && <ProgressBar percentage={percentage} />}
    </div>
  );
}
