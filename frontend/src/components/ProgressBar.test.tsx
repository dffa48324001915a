import { act, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { BackendEvent } from '../hooks/backend';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { ProgressBar } from './ProgressBar';

const fill = () => (screen.getByRole('progressbar').querySelector('[style]') as HTMLElement).style.width;

async function showBar(fake: FakeBridge, event: BackendEvent = BackendEvent.CONVERT_PROGRESS) {
  const onJobIdChange = vi.fn();
  const view = render(<ProgressBar eventId={event} onJobIdChange={onJobIdChange} />);
  await waitFor(() => expect(fake.listenerCount(event)).toBe(1));
  const send = (payload: unknown) => act(() => void fake.emit(event, payload));
  return { view, onJobIdChange, send };
}

describe('ProgressBar', () => {
  it('starts at 0 %, rounds halves up and fills the track by the exact figure', async () => {
    const fake = installFakeBridge();
    const { send } = await showBar(fake);
    expect(screen.getByText('Processing')).toBeTruthy();
    expect(screen.getByText('0%')).toBeTruthy();
    send({ percentage: 57.5, job_id: 'bar-1' });
    expect(screen.getByText('58%')).toBeTruthy();
    expect(fill()).toBe('57.5%');
  });

  it('keeps the figure for a payload without a numeric percentage and holds the fill within the track', async () => {
    const fake = installFakeBridge();
    const { send } = await showBar(fake);
    send({ percentage: 40, job_id: 'bar-2' });
    send({ percentage: null, job_id: 'bar-2' });
    send({ job_id: 'bar-2' });
    expect(screen.getByText('40%')).toBeTruthy();
    send({ percentage: 130, job_id: 'bar-2' });
    expect(fill()).toBe('100%');
    send({ percentage: -5, job_id: 'bar-2' });
    expect(fill()).toBe('0%');
  });

  it('reports its job id once', async () => {
    const fake = installFakeBridge();
    const { send, onJobIdChange } = await showBar(fake);
    send({ percentage: 1, job_id: 'bar-3' });
    send({ percentage: 2, job_id: 'bar-3' });
    expect(onJobIdChange.mock.calls).toEqual([['bar-3']]);
  });

  it('follows only the first job it hears and never one that an earlier bar took', async () => {
    const fake = installFakeBridge();
    const earlier = await showBar(fake);
    earlier.send({ percentage: 10, job_id: 'old-job' });
    earlier.view.unmount();
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(0));

    const bar = await showBar(fake);
    // The cancelled job still reports on its way out.
    bar.send({ percentage: 100, job_id: 'old-job' });
    expect(screen.getByText('0%')).toBeTruthy();
    expect(bar.onJobIdChange).not.toHaveBeenCalled();
    bar.send({ percentage: 3, job_id: 'new-job' });
    bar.send({ percentage: 90, job_id: 'other-job' });
    bar.send({ percentage: 4, job_id: 'new-job' });
    expect(screen.getByText('4%')).toBeTruthy();
    expect(bar.onJobIdChange.mock.calls).toEqual([['new-job']]);
  });

  it('keeps the record per kind of job', async () => {
    const fake = installFakeBridge();
    const convert = await showBar(fake);
    convert.send({ percentage: 5, job_id: 'shared-id' });
    const cut = await showBar(fake, BackendEvent.CUT_MOMENTS_PROGRESS);
    cut.send({ percentage: 6, job_id: 'shared-id' });
    expect(cut.onJobIdChange).toHaveBeenCalledWith('shared-id');
  });
});
