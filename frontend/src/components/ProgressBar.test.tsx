import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BackendEvent } from '../hooks/backend';
import type { EventPayload } from '../bridge/contract';
import { installFakeBridge, type FakeBridge, type SentPayload } from '../test/fakeBridge';
import { jobIdAt } from '../test/jobIds';
import { ProgressBar } from './ProgressBar';

const fill = () => (screen.getByRole('progressbar').querySelector('[style]') as HTMLElement).style.width;

// The page called its job command at this time.
const START = 1_765_900_000_000;

async function showBar(fake: FakeBridge, event: BackendEvent = BackendEvent.CONVERT_PROGRESS, since = START) {
  const onJobIdChange = vi.fn();
  const view = render(<ProgressBar eventId={event} onJobIdChange={onJobIdChange} since={since} />);
  await waitFor(() => expect(fake.listenerCount(event)).toBe(1));
  const send = (payload: SentPayload<EventPayload<BackendEvent>>) => act(() => void fake.emit(event, payload));
  return { view, onJobIdChange, send };
}

describe('ProgressBar', () => {
  it('starts at 0 %, rounds halves up and fills the track by the exact figure', async () => {
    const fake = installFakeBridge();
    const { send } = await showBar(fake);
    expect(screen.getByText('Processing')).toBeTruthy();
    expect(screen.getByText('0%')).toBeTruthy();
    send({ percentage: 57.5, job_id: jobIdAt(START) });
    expect(screen.getByText('58%')).toBeTruthy();
    expect(fill()).toBe('57.5%');
  });

  it('keeps the figure for a payload without a numeric percentage and holds the fill within the track', async () => {
    const fake = installFakeBridge();
    const { send } = await showBar(fake);
    send({ percentage: 40, job_id: jobIdAt(START + 1, 2) });
    send({ percentage: null, job_id: jobIdAt(START + 1, 2) });
    send({ job_id: jobIdAt(START + 1, 2) });
    expect(screen.getByText('40%')).toBeTruthy();
    send({ percentage: 130, job_id: jobIdAt(START + 1, 2) });
    expect(fill()).toBe('100%');
    send({ percentage: -5, job_id: jobIdAt(START + 1, 2) });
    expect(fill()).toBe('0%');
  });

  it('reports its job id once', async () => {
    const fake = installFakeBridge();
    const { send, onJobIdChange } = await showBar(fake);
    send({ percentage: 1, job_id: jobIdAt(START, 3) });
    send({ percentage: 2, job_id: jobIdAt(START, 3) });
    expect(onJobIdChange.mock.calls).toEqual([[jobIdAt(START, 3)]]);
  });

  it('follows the first job it hears that began at or after its start, and that job alone', async () => {
    const fake = installFakeBridge();
    const bar = await showBar(fake);
    // A job begun a moment before the page called its command (the one it
    // cancelled, or one a page since left began), and texts without a start.
    for (const jobId of [jobIdAt(START - 1, 4), 'job-5', 'convert-x-6', `convert-${START}`]) {
      bar.send({ percentage: 100, job_id: jobId });
    }
    expect(screen.getByText('0%')).toBeTruthy();
    expect(bar.onJobIdChange).not.toHaveBeenCalled();
    bar.send({ percentage: 3, job_id: jobIdAt(START, 7) });
    // A later job of the same kind is not this page's either.
    bar.send({ percentage: 90, job_id: jobIdAt(START + 50, 8) });
    bar.send({ percentage: 4, job_id: jobIdAt(START, 7) });
    expect(screen.getByText('4%')).toBeTruthy();
    expect(bar.onJobIdChange.mock.calls).toEqual([[jobIdAt(START, 7)]]);
  });

  it('never follows a job begun before its start, also one that no bar ever heard', async () => {
    const fake = installFakeBridge();
    // A page started a job and was left before the job's first event; a new
    // page starts its own, and the old job reports first.
    const old = jobIdAt(START, 1);
    const bar = await showBar(fake, BackendEvent.CUT_MOMENTS_PROGRESS, START + 2_000);
    bar.send({ percentage: 12, job_id: old });
    expect(bar.onJobIdChange).not.toHaveBeenCalled();
    bar.send({ percentage: 1, job_id: jobIdAt(START + 2_003, 2) });
    bar.send({ percentage: 40, job_id: old });
    expect(screen.getByText('1%')).toBeTruthy();
    expect(bar.onJobIdChange.mock.calls).toEqual([[jobIdAt(START + 2_003, 2)]]);
  });
});
