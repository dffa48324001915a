import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventPayload } from '../bridge/contract';
import { installFakeBridge, type FakeBridge, type SentPayload } from '../test/fakeBridge';
import { jobIdAt } from '../test/jobIds';
import { deferred, holdSubscriptions } from '../test/pageBridge';
import { BackendEvent } from './backend';
import { usePageJob, type CancelCommand, type ProgressEvent } from './usePageJob';

const pages: [ProgressEvent, CancelCommand][] = [
  [BackendEvent.CONVERT_PROGRESS, 'cancel_convert'],
  [BackendEvent.CUT_MOMENTS_PROGRESS, 'cancel_cut_moments'],
];

// The clock when a test begins; the page reads it just before its job command.
const START = 1_765_900_000_000;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'], now: START });
});

afterEach(() => {
  vi.useRealTimers();
});

describe.each(pages)('usePageJob(%s, %s)', (progressEvent, cancelCommand) => {
  function mount(fake: FakeBridge) {
    const view = renderHook(() => usePageJob(progressEvent, cancelCommand));
    // Also sends payloads the program never sends, so the page's checks are tried.
    const send = (payload: unknown) => act(() => void fake.emit(progressEvent, payload as SentPayload<EventPayload<ProgressEvent>>));
    // Starts a job and resolves once its command was called, with what the start settles.
    const begin = async (job: () => Promise<unknown>) => {
      const called = deferred<void>();
      let started!: Promise<void>;
      act(
        () =>
          void (started = view.result.current.start(() => {
            called.resolve();
            return job();
          })),
      );
      await act(() => called.promise);
      return { settled: started };
    };
    return { ...view, send, begin };
  }

  it('is processing until its call settles, resolved or rejected, writes a rejection to the console and stops following', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, send, begin } = mount(fake);
    for (const outcome of ['resolve', 'reject'] as const) {
      const job = deferred<string>();
      const { settled } = await begin(() => job.promise);
      expect(fake.listenerCount(progressEvent)).toBe(1);
      send({ percentage: 10, job_id: jobIdAt(START, 1) });
      expect(result.current).toMatchObject({ processing: true, jobId: jobIdAt(START, 1), percentage: 10 });
      await act(async () => {
        if (outcome === 'resolve') job.resolve(jobIdAt(START, 1));
        else job.reject('Unsupported output format');
        await settled;
      });
      expect(result.current).toMatchObject({ processing: false, jobId: null });
      await waitFor(() => expect(fake.listenerCount(progressEvent)).toBe(0));
    }
    expect(errors.mock.calls).toEqual([['Unsupported output format']]);
  });

  it('leaves a page that cannot start idle at once, calling nothing', async () => {
    const fake = installFakeBridge();
    const { result } = mount(fake);
    await act(() => result.current.start(null));
    expect(result.current.processing).toBe(false);
    expect(fake.calls).toEqual([]);
  });

  it('is subscribed when it calls the job command and hears an event sent at the call', async () => {
    const fake = installFakeBridge();
    const { result, begin } = mount(fake);
    let subscribedAtCall = -1;
    await begin(() => {
      subscribedAtCall = fake.listenerCount(progressEvent);
      fake.emit(progressEvent, { percentage: 12, job_id: jobIdAt(START, 3) });
      return new Promise(() => {});
    });
    expect(subscribedAtCall).toBe(1);
    expect(result.current).toMatchObject({ processing: true, jobId: jobIdAt(START, 3), percentage: 12 });
  });

  it('claims the first job heard that began at or after its start, once, and follows that job alone', async () => {
    const fake = installFakeBridge();
    const { result, send, begin } = mount(fake);
    await begin(() => new Promise(() => {}));
    // A job begun a moment before the page called its command (the one it
    // cancelled, or one a page since left began), texts without a start, and
    // payloads of no use.
    for (const jobId of [jobIdAt(START - 1, 4), 'job-5', 'convert-x-6', `convert-${START}`, '', 7]) {
      send({ percentage: 100, job_id: jobId });
    }
    for (const payload of [null, 'convert:progress', { percentage: 100 }]) send(payload);
    expect(result.current).toMatchObject({ jobId: null, percentage: 0 });

    send({ percentage: 3, job_id: jobIdAt(START, 7) });
    expect(result.current).toMatchObject({ jobId: jobIdAt(START, 7), percentage: 3 });
    // A later job of the same kind is not this page's either.
    send({ percentage: 90, job_id: jobIdAt(START + 50, 8) });
    send({ percentage: 40, job_id: jobIdAt(START, 7) });
    expect(result.current).toMatchObject({ jobId: jobIdAt(START, 7), percentage: 40 });
    // A payload without a numeric percentage keeps the figure.
    for (const percentage of [null, '50', undefined]) send({ percentage, job_id: jobIdAt(START, 7) });
    expect(result.current).toMatchObject({ jobId: jobIdAt(START, 7), percentage: 40 });
  });

  it('reads the clock once subscribed, just before it calls the job command', async () => {
    const fake = installFakeBridge();
    const { result, send } = mount(fake);
    let seenAtCall = 0;
    act(() => {
      void result.current.start(() => {
        seenAtCall = Date.now();
        vi.setSystemTime(START + 900);
        return new Promise(() => {});
      });
    });
    // The subscription is not confirmed yet.
    vi.setSystemTime(START + 250);
    await waitFor(() => expect(seenAtCall).toBe(START + 250));
    send({ percentage: 5, job_id: jobIdAt(START + 249, 1) });
    expect(result.current.jobId).toBeNull();
    send({ percentage: 6, job_id: jobIdAt(START + 250, 2) });
    expect(result.current).toMatchObject({ jobId: jobIdAt(START + 250, 2), percentage: 6 });
  });

  it('lets only the latest start end the processing state, and starts each bar at 0', async () => {
    const fake = installFakeBridge();
    fake.handle(cancelCommand, () => null);
    const { result, send, begin } = mount(fake);
    const old = deferred<string>();
    const next = deferred<string>();
    const oldJob = jobIdAt(START, 1);
    await begin(() => old.promise);
    send({ percentage: 60, job_id: oldJob });
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([{ jobId: oldJob }]);
    expect(result.current.processing).toBe(false);

    vi.setSystemTime(START + 4_000);
    const newJob = jobIdAt(START + 4_000, 2);
    await begin(() => next.promise);
    expect(result.current).toMatchObject({ processing: true, jobId: null, percentage: 0 });
    send({ percentage: 100, job_id: oldJob, done: true, cancelled: true });
    send({ percentage: 2, job_id: newJob });
    await act(async () => old.resolve(oldJob));
    expect(result.current).toMatchObject({ processing: true, jobId: newJob, percentage: 2 });
    await act(async () => next.resolve(newJob));
    await waitFor(() => expect(result.current.processing).toBe(false));
  });

  it('cancels only with a job id it claimed, and is idle once the cancel settles, also when it is refused', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, send, begin } = mount(fake);
    await begin(() => new Promise(() => {}));
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([]);
    expect(result.current.processing).toBe(true);

    send({ percentage: 1, job_id: jobIdAt(START + 3, 9) });
    fake.failNext(cancelCommand, 'no such job');
    await act(() => result.current.cancel());
    expect(fake.callsOf(cancelCommand)).toEqual([{ jobId: jobIdAt(START + 3, 9) }]);
    expect(errors).toHaveBeenCalledWith('no such job');
    expect(result.current).toMatchObject({ processing: false, jobId: null });
  });

  it.each([
    ['its job is cancelled', (job: { cancel: () => Promise<void> }) => act(() => job.cancel())],
    ['the page is left', (_: unknown, unmount: () => void) => unmount()],
  ])('stops following when %s, and a late event of its job moves nothing', async (_, leave) => {
    const fake = installFakeBridge();
    fake.handle(cancelCommand, () => null);
    const { result, send, begin, unmount } = mount(fake);
    await begin(() => new Promise(() => {}));
    send({ percentage: 30, job_id: jobIdAt(START, 1) });
    await leave(result.current, unmount);
    await waitFor(() => expect(fake.listenerCount(progressEvent)).toBe(0));
    send({ percentage: 100, job_id: jobIdAt(START, 1), done: true, cancelled: true });
    expect(result.current.percentage).toBe(30);
  });

  it('ends a subscription confirmed only after the page was left', async () => {
    const fake = installFakeBridge();
    const { confirm, unlistened } = holdSubscriptions(fake);
    const { result, unmount } = mount(fake);
    act(() => void result.current.start(() => new Promise(() => {})));
    unmount();
    expect(unlistened).toEqual([]);
    confirm.resolve(41);
    await waitFor(() => expect(unlistened).toEqual([41]));
  });

  it('writes a refused subscription to the console and still runs the job', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.failNext('plugin:event|listen', 'Command plugin:event|listen not allowed by ACL');
    const { result, begin } = mount(fake);
    const job = deferred<string>();
    const { settled } = await begin(() => job.promise);
    expect(errors.mock.calls).toEqual([['Command plugin:event|listen not allowed by ACL']]);
    expect(result.current).toMatchObject({ processing: true, jobId: null });
    await act(async () => {
      job.resolve(jobIdAt(START));
      await settled;
    });
    expect(result.current.processing).toBe(false);
  });

  it('shows the failure of its latest job until the next start, and none for a job that ends or is cancelled', async () => {
    const fake = installFakeBridge();
    fake.handle(cancelCommand, () => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { result, send, begin } = mount(fake);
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
    await begin(() => cancelled.promise);
    send({ percentage: 8, job_id: jobIdAt(START, 2) });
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
