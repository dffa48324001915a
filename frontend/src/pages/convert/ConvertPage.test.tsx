import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../../test/fakeBridge';
import { jobIdAt } from '../../test/jobIds';
import { deferred, installPageBridge, storedDefaults } from '../../test/pageBridge';
import { ConvertPage } from './ConvertPage';

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

// Answers the stats by extension, as far as these tests need it.
function countVideos(fake: FakeBridge) {
  fake.handle('get_videos_stats', (args) => {
    const videos = args.videos as string[];
    const counted = videos.filter((path) => /\.(mp4|mov)$/.test(path));
    return { files_count: counted.length, total_bytes: counted.length * 750_000 };
  });
}

async function choose(fake: FakeBridge, videos: string[] | null, folder: string | null) {
  if (videos) {
    fake.dialogAnswers.push(videos);
    await userEvent.click(screen.getByText('Select videos'));
    await waitFor(() => expect(fake.callsOf('get_videos_stats').at(-1)).toEqual({ videos }));
  }
  if (folder) {
    fake.dialogAnswers.push(folder);
    await userEvent.click(screen.getByText('Select destination folder for converted videos'));
    await screen.findByText(folder);
  }
}

async function readyPage(stored = storedDefaults) {
  const fake = await installPageBridge(stored);
  countVideos(fake);
  render(<ConvertPage />);
  await choose(fake, ['/in/a.mp4', '/in/notes.txt', 'C:\\in\\b.mov'], '/out');
  await waitFor(() => expect(button('Process Videos').disabled).toBe(false));
  return fake;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('ConvertPage', () => {
  it('lists every chosen file and shows what the back end counted', async () => {
    const fake = await installPageBridge();
    countVideos(fake);
    render(<ConvertPage />);
    expect(screen.getByText('Convert & Migrate Videos')).toBeTruthy();
    expect(screen.getByTestId('convert-stats').textContent).toBe('Videos number: 0Total size: 0');
    await choose(fake, ['/in/a.mp4', '/in/notes.txt', 'C:\\in\\b.mov'], null);
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['• a.mp4', '• notes.txt', '• b.mov']);
    await waitFor(() => expect(screen.getByTestId('convert-stats').textContent).toBe('Videos number: 2Total size: 1500000 bytes (1.5 MB)'));
    // No folder yet.
    expect(button('Process Videos').disabled).toBe(true);
  });

  it('keeps "Process Videos" disabled when no chosen file counts, also with a folder', async () => {
    const fake = await installPageBridge();
    countVideos(fake);
    render(<ConvertPage />);
    await choose(fake, ['/in/notes.txt'], '/out');
    await screen.findByText('• notes.txt');
    expect(screen.getByTestId('convert-stats').textContent).toBe('Videos number: 0Total size: 0');
    expect(button('Process Videos').disabled).toBe(true);
  });

  it('runs a job with the config, follows its progress and turns idle when the call resolves', async () => {
    const fake = await readyPage();
    const job = deferred<string>();
    fake.handle('convert_and_move', () => job.promise);
    await userEvent.click(screen.getByText('Remove originals?'));
    await userEvent.click(button('Process Videos'));
    expect(JSON.stringify(fake.callsOf('convert_and_move'))).toBe(
      JSON.stringify([
        {
          config: {
            filename_pattern: '{original_name}',
            format: 'mp4',
            destination_folder: '/out',
            source_videos: ['/in/a.mp4', '/in/notes.txt', 'C:\\in\\b.mov'],
            remove_originals: true,
          },
        },
      ]),
    );
    expect(button('Cancel').disabled).toBe(true);
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    const run = jobIdAt(Date.now());
    act(() => void fake.emit('convert:progress', { percentage: 40, job_id: run }));
    expect(button('Cancel').disabled).toBe(false);
    act(() => void fake.emit('convert:progress', { percentage: 100, job_id: run, done: true }));
    expect(screen.getByText('100%')).toBeTruthy();
    job.resolve(run);
    await waitFor(() => expect(screen.queryByText('Processing')).toBeNull());
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Process Videos').disabled).toBe(false);
    // The choices stay for the next job.
    expect(screen.getByText('• a.mp4')).toBeTruthy();
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
  });

  it('shows the first progress of a job that reports as soon as it is called, and cancels that job', async () => {
    const fake = await readyPage();
    fake.handle('cancel_convert', () => null);
    // The job begins when it is called.
    let run = '';
    fake.handle('convert_and_move', () => {
      run = jobIdAt(Date.now(), 4);
      fake.emit('convert:progress', { percentage: 3, job_id: run });
      return new Promise(() => {});
    });
    await userEvent.click(button('Process Videos'));
    await screen.findByText('3%');
    expect(button('Cancel').disabled).toBe(false);
    await userEvent.click(button('Cancel'));
    expect(fake.callsOf('cancel_convert')).toEqual([{ jobId: run }]);
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(0));
  });

  it('sends empty texts for an empty stored format and turns idle with the rejection in the console', async () => {
    const fake = await readyPage({ ...storedDefaults, 'convert-migrate': { format: '', filenamePattern: '' } });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.failNext('convert_and_move', 'Unsupported output format');
    await userEvent.click(button('Process Videos'));
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Unsupported output format'));
    expect(fake.callsOf('convert_and_move')[0]).toMatchObject({ config: { format: '', filename_pattern: '' } });
    expect(button('Process Videos')).toBeTruthy();
    expect(screen.queryByText('Processing')).toBeNull();
    expect(screen.getByRole('alert').textContent).toBe('Unsupported output format');
  });

  it('is idle once a cancel settles, rejected or not, and a later job keeps its bar when the old call settles', async () => {
    const fake = await readyPage();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const jobs = [deferred<string>(), deferred<string>()];
    let started = 0;
    fake.handle('convert_and_move', () => jobs[started++]!.promise);
    vi.useFakeTimers({ toFake: ['Date'], now: 1_765_900_000_000 });
    const oldJob = jobIdAt(Date.now(), 1);
    await userEvent.click(button('Process Videos'));
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    act(() => void fake.emit('convert:progress', { percentage: 10, job_id: oldJob }));
    fake.failNext('cancel_convert', 'cancel refused');
    await userEvent.click(button('Cancel'));
    await waitFor(() => expect(button('Process Videos')).toBeTruthy());
    expect(errors).toHaveBeenCalledWith('cancel refused');
    expect(fake.callsOf('cancel_convert')).toEqual([{ jobId: oldJob }]);

    vi.setSystemTime(1_765_900_004_000);
    await userEvent.click(button('Process Videos'));
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    const newJob = jobIdAt(Date.now(), 2);
    act(() => void fake.emit('convert:progress', { percentage: 100, job_id: oldJob, cancelled: true }));
    act(() => void fake.emit('convert:progress', { percentage: 7, job_id: newJob }));
    jobs[0]!.resolve(oldJob);
    await act(async () => {});
    expect(screen.getByText('7%')).toBeTruthy();
    await userEvent.click(button('Cancel'));
    fake.handle('cancel_convert', () => null);
    await waitFor(() => expect(fake.callsOf('cancel_convert').at(-1)).toEqual({ jobId: newJob }));
    jobs[1]!.resolve(newJob);
    await waitFor(() => expect(button('Process Videos')).toBeTruthy());
  });

  it('follows only its own job, not one a page since left began that reports late', async () => {
    const fake = await readyPage();
    fake.handle('convert_and_move', () => new Promise(() => {}));
    fake.handle('cancel_convert', () => null);
    vi.useFakeTimers({ toFake: ['Date'], now: 1_765_900_000_000 });
    const abandoned = jobIdAt(Date.now(), 1);
    await userEvent.click(button('Process Videos'));
    // The page is left before its job (probing its sources) has reported.
    cleanup();
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(0));

    vi.setSystemTime(1_765_900_009_000);
    render(<ConvertPage />);
    await choose(fake, ['/in/a.mp4'], '/out');
    await waitFor(() => expect(button('Process Videos').disabled).toBe(false));
    await userEvent.click(button('Process Videos'));
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    act(() => void fake.emit('convert:progress', { percentage: 30, job_id: abandoned }));
    expect(button('Cancel').disabled).toBe(true);
    expect(screen.getByText('0%')).toBeTruthy();
    const own = jobIdAt(Date.now() + 2, 2);
    act(() => void fake.emit('convert:progress', { percentage: 5, job_id: own }));
    act(() => void fake.emit('convert:progress', { percentage: 35, job_id: abandoned }));
    expect(screen.getByText('5%')).toBeTruthy();
    await userEvent.click(button('Cancel'));
    expect(fake.callsOf('cancel_convert')).toEqual([{ jobId: own }]);
  });

  it("shows the back end's text of a failed job under the button until the next start or until the page is left", async () => {
    const fake = await readyPage();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.failNext('convert_and_move', 'Read-only file system (os error 30)');
    await userEvent.click(button('Process Videos'));
    const line = await screen.findByRole('alert');
    expect(line.textContent).toBe('Read-only file system (os error 30)');
    expect(errors).toHaveBeenCalledWith('Read-only file system (os error 30)');
    // Right under the start button, in the same block.
    expect(line.previousElementSibling?.contains(button('Process Videos'))).toBe(true);

    const job = deferred<string>();
    fake.handle('convert_and_move', () => job.promise);
    await userEvent.click(button('Process Videos'));
    expect(screen.queryByRole('alert')).toBeNull();
    job.resolve(jobIdAt(Date.now()));
    await waitFor(() => expect(button('Process Videos')).toBeTruthy());
    expect(screen.queryByRole('alert')).toBeNull();

    fake.failNext('convert_and_move', 'Unsupported input format: mkv');
    await userEvent.click(button('Process Videos'));
    expect((await screen.findByRole('alert')).textContent).toBe('Unsupported input format: mkv');
    cleanup();
    render(<ConvertPage />);
    await screen.findByText('Convert & Migrate Videos');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows no failure for a cancelled job that then fails', async () => {
    const fake = await readyPage();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const job = deferred<string>();
    fake.handle('convert_and_move', () => job.promise);
    fake.handle('cancel_convert', () => null);
    await userEvent.click(button('Process Videos'));
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    act(() => void fake.emit('convert:progress', { percentage: 20, job_id: jobIdAt(Date.now()) }));
    await userEvent.click(button('Cancel'));
    await waitFor(() => expect(button('Process Videos')).toBeTruthy());
    job.reject('ffmpeg exited with code 1');
    await act(async () => {});
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('scrolls to the end of the page 300 ms after processing starts', async () => {
    const fake = await readyPage();
    fake.handle('convert_and_move', () => new Promise(() => {}));
    const scroll = vi.spyOn(window, 'scrollTo').mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    act(() => button('Process Videos').click());
    act(() => vi.advanceTimersByTime(299));
    expect(scroll).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(scroll).toHaveBeenCalledWith({ top: document.documentElement.scrollHeight, behavior: 'smooth' });
  });

  it('replaces the list and its stats while a job runs, without touching the job', async () => {
    const fake = await readyPage();
    fake.handle('convert_and_move', () => new Promise(() => {}));
    await userEvent.click(button('Process Videos'));
    await choose(fake, ['/in/c.mp4'], null);
    await waitFor(() => expect(screen.getByTestId('convert-stats').textContent).toBe('Videos number: 1Total size: 750000 bytes (0.75 MB)'));
    expect(screen.getByText('Processing')).toBeTruthy();
    expect(fake.callsOf('convert_and_move')).toHaveLength(1);
  });

  it('sends nothing when the output settings have not been read', async () => {
    const fake = await installPageBridge();
    countVideos(fake);
    fake.handle('plugin:store|get', () => new Promise(() => {}));
    render(<ConvertPage />);
    await choose(fake, ['/in/a.mp4'], '/out');
    await waitFor(() => expect(button('Process Videos').disabled).toBe(false));
    await userEvent.click(button('Process Videos'));
    expect(fake.callsOf('convert_and_move')).toEqual([]);
    expect(button('Process Videos')).toBeTruthy();
    expect(screen.queryByText('Processing')).toBeNull();
  });
});
