import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { deferred } from '../test/pageBridge';
import { usePageJob } from './usePageJob';

const commands = ['cancel_convert', 'cancel_cut_moments'] as const;

describe.each(commands)('usePageJob(%s)', (cancelCommand) => {
  it('is processing until its call settles, resolved or rejected, and writes a rejection to the console', async () => {
    installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePageJob(cancelCommand));
    for (const outcome of ['resolve', 'reject'] as const) {
      const job = deferred<string>();
      let started!: Promise<void>;
      act(() => void (started = result.current.start(() => job.promise)));
      act(() => result.current.setJobId('job-1'));
      expect(result.current).toMatchObject({ processing: true, jobId: 'job-1' });
      await act(async () => {
        if (outcome === 'resolve') job.resolve('job-1');
        else job.reject('Unsupported output format');
        await started;
      });
      expect(result.current).toMatchObject({ processing: false, jobId: null });
    }
    expect(errors.mock.calls).toEqual([['Unsupported output format']]);
  });

  it('leaves a page that cannot start idle at once, calling nothing', async () => {
    const fake = installFakeBridge();
    const { result } = renderHook(() => usePageJob(cancelCommand));
    await act(() => result.current.start(null));
    expect(result.current.processing).toBe(false);
    expect(fake.calls).toEqual([]);
  });

  it('lets only the latest start end the processing state', async () => {
    const fake = installFakeBridge();
    fake.handle(cancelCommand, () => null);
    const { result } = renderHook(() => usePageJob(cancelCommand));
    const old = deferred<string>();
    const next = deferred<string>();
    act(() => void result.current.start(() => old.promise));
    act(() => result.current.setJobId('old'));
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([{ jobId: 'old' }]);
    expect(result.current.processing).toBe(false);

    act(() => void result.current.start(() => next.promise));
    act(() => result.current.setJobId('new'));
    await act(async () => old.resolve('old'));
    expect(result.current).toMatchObject({ processing: true, jobId: 'new' });
    await act(async () => next.resolve('new'));
    await waitFor(() => expect(result.current.processing).toBe(false));
  });

  it('cancels only with a job id, and is idle once the cancel settles, also when it is refused', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePageJob(cancelCommand));
    act(() => void result.current.start(() => new Promise(() => {})));
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([]);
    expect(result.current.processing).toBe(true);

    act(() => result.current.setJobId('job-9'));
    fake.failNext(cancelCommand, 'no such job');
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([{ jobId: 'job-9' }]);
    expect(errors).toHaveBeenCalledWith('no such job');
    expect(result.current).toMatchObject({ processing: false, jobId: null });
  });
});
