import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { deferred } from '../test/pageBridge';
import { usePageJob } from './usePageJob';

const commands = ['cancel_convert', 'cancel_cut_moments'] as const;

afterEach(() => {
  vi.useRealTimers();
});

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

  it('reads the clock just before it calls the job command', async () => {
    installFakeBridge();
    vi.useFakeTimers({ toFake: ['Date'], now: 1_765_900_000_000 });
    const { result } = renderHook(() => usePageJob(cancelCommand));
    let seenAtCall = 0;
    act(() => {
      vi.setSystemTime(1_765_900_000_250);
      void result.current.start(() => {
        seenAtCall = Date.now();
        vi.setSystemTime(1_765_900_000_900);
        return new Promise(() => {});
      });
    });
    expect(seenAtCall).toBe(1_765_900_000_250);
    expect(result.current.startedAt).toBe(1_765_900_000_250);
  });

  it('shows the failure of its latest job until the next start, and none for a job that ends or is cancelled', async () => {
    const fake = installFakeBridge();
    fake.handle(cancelCommand, () => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result } = renderHook(() => usePageJob(cancelCommand));
    await act(() => result.current.start(() => Promise.reject('Read-only file system (os error 30)')));
    expect(result.current).toMatchObject({ processing: false, error: 'Read-only file system (os error 30)' });

    // The next start takes the line away at once, also one that cannot run.
    const next = deferred<string>();
    act(() => void result.current.start(() => next.promise));
    expect(result.current).toMatchObject({ processing: true, error: null });
    await act(async () => next.resolve('convert-1-1'));
    expect(result.current.error).toBeNull();
    await act(() => result.current.start(() => Promise.reject('Unsupported input format: mkv')));
    await act(() => result.current.start(null));
    expect(result.current.error).toBeNull();

    // A cancelled job that then fails says nothing, nor does an older job
    // that fails while a newer one runs.
    const cancelled = deferred<string>();
    act(() => void result.current.start(() => cancelled.promise));
    act(() => result.current.setJobId('convert-2-2'));
    await act(() => result.current.cancel());
    await act(async () => cancelled.reject('ffmpeg exited with code 1'));
    expect(result.current).toMatchObject({ processing: false, error: null });
    const older = deferred<string>();
    const newer = deferred<string>();
    act(() => void result.current.start(() => older.promise));
    act(() => void result.current.start(() => newer.promise));
    await act(async () => older.reject('No such file or directory (os error 2)'));
    expect(result.current).toMatchObject({ processing: true, error: null });
    await act(async () => newer.reject('Permission denied (os error 13)'));
    expect(result.current).toMatchObject({ processing: false, error: 'Permission denied (os error 13)' });
  });
});
