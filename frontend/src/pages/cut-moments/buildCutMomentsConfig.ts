import type { CutMomentsConfig, VideosStats } from '../../bridge/contract';
import type { OutputSettings } from '../../settings/settings';
import { outputConfig } from '../outputConfig';
import type { TVideoMoment } from './moment';

export interface CutMomentsState {
  output: OutputSettings | null | undefined;
  destination: string[] | null;
  moments: TVideoMoment[];
}

export function buildCutMomentsConfig(state: CutMomentsState): CutMomentsConfig {
  return {
    ...outputConfig(state.output, state.destination),
    // Each record rebuilt so that it carries exactly these fields, in order.
    moments: state.moments.map(({ video, value, before, after, name }) => ({ video, value, before, after, name })),
  };
}

export type CutPageProperties = CutMomentsConfig & { stats: VideosStats | null };
