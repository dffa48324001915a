import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { analyticsClient } from '../../analytics/AnalyticsClient';
import type { FakeBridge } from '../../test/fakeBridge';
import { loaded } from '../../test/media';
import { jobIdAt } from '../../test/jobIds';
import { deferred, installPageBridge } from '../../test/pageBridge';
import { CutMomentsPage, processAllLabel } from './CutMomentsPage';

const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;
const startButton = () => button(/^Process All/);
const editors = () => screen.queryAllByRole('region');
const editorOf = (name: string) => screen.getByRole('region', { name });

async function page() {
  const fake = await installPageBridge();
  fake.handle('prepare_preview', (args) => `/previews/preview_${String(args.inputPath).split('/').pop()}`);
  fake.handle('get_videos_stats', (args) => {
    const videos = args.videos as string[];
    return { files_count: videos.length, total_bytes: videos.length * 100 };
  });
  const view = render(<CutMomentsPage />);
  await screen.findByLabelText('Seconds Before');
  return Object.assign(fake, { leave: view.unmount });
}

async function chooseVideos(fake: FakeBridge, videos: string[]) {
  fake.dialogAnswers.push(videos);
  await userEvent.click(screen.getByText('Add Video Files'));
  await waitFor(() => expect(editors()).toHaveLength(videos.length));
}

async function chooseFolder(fake: FakeBridge, folder: string) {
  fake.dialogAnswers.push(folder);
  await userEvent.click(screen.getByText('Select destination folder for moments'));
  await screen.findByText(folder);
}

// Plays the editor's preview to `seconds` and adds a moment there.
async function addMoment(name: string, seconds: number) {
  const editor = editorOf(name);
  await waitFor(() => expect(editor.querySelector('video')).toBeTruthy());
  const controls = loaded(editor.querySelector('video')!);
  act(() => controls.at(seconds));
  await userEvent.click(within(editor).getByRole('button', { name: /^Add Moment at / }));
}

describe('processAllLabel', () => {
  it.each([
    [0, 'Process All '],
    [1, 'Process All (1 Moments)'],
    [3, 'Process All (3 Moments)'],
  ])('%d moments read %j', (count, label) => {
    expect(processAllLabel(count)).toBe(label);
  });
});

describe('CutMomentsPage', () => {
  it('shows one editor per chosen video, asking the picker with its own extensions', async () => {
    const fake = await page();
    expect(screen.getByText('Cut Video Moments')).toBeTruthy();
    expect(screen.getByText('Extract specific moments from your videos with configurable time buffers')).toBeTruthy();
    await chooseVideos(fake, ['/v/a.mp4', '/v/b.ts']);
    expect(fake.dialogCalls[0]).toMatchObject({
      filters: [{ name: 'Video files', extensions: ['mp4', 'mov', 'avi', 'ts', 'mts', 'm2ts', 'flv', 'mpeg', 'mpg'] }],
    });
    expect(editors().map((editor) => editor.getAttribute('aria-label'))).toEqual(['a.mp4', 'b.ts']);
    expect(startButton().textContent).toBe('Process All ');
    expect(startButton().disabled).toBe(true);
  });

  it("counts every moment's video in the stats, sends the moments and the begin event right before the job", async () => {
    const fake = await page();
    await chooseVideos(fake, ['/v/a.mp4', '/v/b.mp4']);
    await addMoment('a.mp4', 5);
    expect(startButton().textContent).toBe('Process All (1 Moments)');
    await addMoment('a.mp4', 9);
    await addMoment('b.mp4', 2);
    await chooseFolder(fake, '/out');
    await waitFor(() => expect(fake.callsOf('get_videos_stats').at(-1)).toEqual({ videos: ['/v/a.mp4', '/v/a.mp4', '/v/b.mp4'] }));
    await waitFor(() => expect(startButton().disabled).toBe(false));
    expect(startButton().textContent).toBe('Process All (3 Moments)');

    const job = deferred<string>();
    fake.handle('cut_moments', () => job.promise);
    const tracked: { name: string; properties: unknown; jobCalls: number }[] = [];
    vi.spyOn(analyticsClient, 'track').mockImplementation(async (name, properties) => {
      tracked.push({ name, properties, jobCalls: fake.callsOf('cut_moments').length });
    });
    await userEvent.click(startButton());
    const config = {
      filename_pattern: '{moment_number}-{moment_name}',
      format: 'mp4',
      destination_folder: '/out',
      moments: [
        { video: '/v/a.mp4', value: 5, before: 10, after: 10, name: '' },
        { video: '/v/a.mp4', value: 9, before: 10, after: 10, name: '' },
        { video: '/v/b.mp4', value: 2, before: 10, after: 10, name: '' },
      ],
    };
    expect(fake.callsOf('cut_moments')).toEqual([{ config }]);
    expect(tracked).toEqual([{ name: 'cut_moments:process_begin', properties: { ...config, stats: { files_count: 3, total_bytes: 300 } }, jobCalls: 0 }]);
    expect(JSON.stringify(tracked[0]!.properties)).toMatch(/^\{"filename_pattern":.*"moments":.*"stats":/);

    await waitFor(() => expect(fake.listenerCount('cut_moments:progress')).toBe(1));
    const cut = jobIdAt(Date.now());
    act(() => void fake.emit('cut_moments:progress', { percentage: 50, job_id: cut }));
    await userEvent.click(button('Cancel'));
    fake.handle('cancel_cut_moments', () => null);
    await waitFor(() => expect(startButton()).toBeTruthy());
    expect(fake.callsOf('cancel_cut_moments')).toEqual([{ jobId: cut }]);
    job.resolve(cut);
    await act(async () => {});
    expect(screen.queryByRole('alert')).toBeNull();
    // Videos, moments and folder stay after a job.
    expect(screen.getAllByTestId('moment-card')).toHaveLength(3);
  });

  it('shows the first progress of a cut that reports as soon as it is called, and cancels that cut', async () => {
    const fake = await page();
    fake.handle('cancel_cut_moments', () => null);
    // The job begins when it is called.
    let cut = '';
    fake.handle('cut_moments', () => {
      cut = jobIdAt(Date.now(), 5);
      fake.emit('cut_moments:progress', { percentage: 25, job_id: cut });
      return new Promise(() => {});
    });
    await chooseVideos(fake, ['/v/a.mp4']);
    await addMoment('a.mp4', 4);
    await chooseFolder(fake, '/out');
    await waitFor(() => expect(startButton().disabled).toBe(false));
    await userEvent.click(startButton());
    await screen.findByText('25%');
    await userEvent.click(button('Cancel'));
    expect(fake.callsOf('cancel_cut_moments')).toEqual([{ jobId: cut }]);
    await waitFor(() => expect(fake.listenerCount('cut_moments:progress')).toBe(0));
  });

  it('empties every moment when videos are chosen again, also for the same files', async () => {
    const fake = await page();
    await chooseVideos(fake, ['/v/a.mp4']);
    await addMoment('a.mp4', 3);
    expect(screen.getAllByTestId('moment-card')).toHaveLength(1);
    fake.dialogAnswers.push(['/v/a.mp4']);
    await userEvent.click(screen.getByText('Add Video Files'));
    await waitFor(() => expect(screen.queryAllByTestId('moment-card')).toHaveLength(0));
    expect(startButton().textContent).toBe('Process All ');
  });

  it('drops a removed video with its moments and makes the later editors anew', async () => {
    const fake = await page();
    await chooseVideos(fake, ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
    await addMoment('a.mp4', 1);
    await addMoment('b.mp4', 2);
    await addMoment('a.mp4', 3);
    await waitFor(() => expect(fake.callsOf('prepare_preview')).toHaveLength(3));
    await userEvent.click(within(editorOf('a.mp4')).getByRole('button', { name: 'Remove video' }));
    expect(editors().map((editor) => editor.getAttribute('aria-label'))).toEqual(['b.mp4', 'c.mp4']);
    expect(screen.getAllByTestId('moment-card').map((card) => card.textContent?.startsWith('#1 at 0:02'))).toEqual([true]);
    await waitFor(() => expect(fake.callsOf('prepare_preview').slice(3)).toEqual([{ inputPath: '/v/b.mp4' }, { inputPath: '/v/c.mp4' }]));
    expect(startButton().textContent).toBe('Process All (1 Moments)');
  });

  it.each([
    ['its video is removed', async () => userEvent.click(within(editorOf('a.mp4')).getByRole('button', { name: 'Remove video' }))],
    ['the list of videos is replaced', async (fake: FakeBridge) => chooseVideos(fake, ['/v/c.mp4'])],
    ['the page is left', async (_: FakeBridge, leave: () => void) => leave()],
  ])('stops a playing preview and lets its source go when %s', async (_, unmount) => {
    const fake = await page();
    await chooseVideos(fake, ['/v/a.mp4', '/v/b.mp4']);
    await waitFor(() => expect(editorOf('a.mp4').querySelector('video')).toBeTruthy());
    const video = editorOf('a.mp4').querySelector('video')!;
    const controls = loaded(video);
    await act(() => video.play());
    expect(video.paused).toBe(false);
    await unmount(fake, fake.leave);
    expect(video.isConnected).toBe(false);
    expect(video.paused).toBe(true);
    expect(video.hasAttribute('src')).toBe(false);
    expect(controls.load).toHaveBeenCalledTimes(1);
  });

  it('can start with stats that count no file', async () => {
    const fake = await page();
    fake.handle('get_videos_stats', () => ({ files_count: 0, total_bytes: 0 }));
    fake.handle('cut_moments', () => 'cut-2');
    await chooseVideos(fake, ['/v/gone.mp4']);
    await addMoment('gone.mp4', 1);
    await chooseFolder(fake, '/out');
    await waitFor(() => expect(startButton().disabled).toBe(false));
    await userEvent.click(startButton());
    await waitFor(() => expect(fake.callsOf('cut_moments')).toHaveLength(1));
  });

  it('shows the back end\'s text of a failed cut under the button until "Process All" is pressed again', async () => {
    const fake = await page();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await chooseVideos(fake, ['/v/a.mkv']);
    await addMoment('a.mkv', 1);
    await chooseFolder(fake, '/out');
    await waitFor(() => expect(startButton().disabled).toBe(false));
    fake.failNext('cut_moments', 'Unsupported input format: mkv');
    await userEvent.click(startButton());
    const line = await screen.findByRole('alert');
    expect(line.textContent).toBe('Unsupported input format: mkv');
    expect(errors).toHaveBeenCalledWith('Unsupported input format: mkv');
    expect(line.previousElementSibling?.contains(startButton())).toBe(true);
    fake.handle('cut_moments', () => new Promise(() => {}));
    await userEvent.click(startButton());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Cancel')).toBeTruthy();
  });

  it('sends nothing when the output settings have not been read', async () => {
    const fake = await installPageBridge();
    fake.handle('prepare_preview', () => '/previews/preview_a.mp4');
    fake.handle('get_videos_stats', () => ({ files_count: 1, total_bytes: 1 }));
    // Only the output settings of this page never arrive.
    fake.handle('plugin:store|get', (args) => {
      if (args.key === 'cut-moments') return new Promise(() => {});
      return args.key === 'default-moment-length' ? [{ before: 10, after: 10 }, true] : [null, false];
    });
    const track = vi.spyOn(analyticsClient, 'track');
    render(<CutMomentsPage />);
    await chooseVideos(fake, ['/v/a.mp4']);
    await addMoment('a.mp4', 1);
    await chooseFolder(fake, '/out');
    await waitFor(() => expect(startButton().disabled).toBe(false));
    await userEvent.click(startButton());
    expect(fake.callsOf('cut_moments')).toEqual([]);
    expect(track).not.toHaveBeenCalled();
    expect(startButton()).toBeTruthy();
  });
});
