import { render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { deferred } from '../test/pageBridge';
import type { VideosStats } from '../bridge/contract';
import { useVideosStats } from './useVideosStats';

function Stats({ videos }: { videos: string[] | null }) {
  const stats = useVideosStats(videos);
  return <p>{stats === null ? 'none' : `${stats.files_count}/${stats.total_bytes}`}</p>;
}

describe('useVideosStats', () => {
  it('asks once per new list, an empty list included, and keeps the reply', async () => {
    const fake = installFakeBridge();
    fake.handle('get_videos_stats', () => ({ files_count: 0, total_bytes: 0 }));
    const view = render(<Stats videos={null} />);
    await Promise.resolve();
    expect(fake.callsOf('get_videos_stats')).toEqual([]);
    const empty: string[] = [];
    view.rerender(<Stats videos={empty} />);
    await screen.findByText('0/0');
    view.rerender(<Stats videos={empty} />);
    expect(fake.callsOf('get_videos_stats')).toEqual([{ videos: [] }]);
  });

  it('ignores a null reply and keeps the stats when the list goes back to null', async () => {
    const fake = installFakeBridge();
    const replies: (VideosStats | null)[] = [{ files_count: 2, total_bytes: 7 }, null];
    fake.handle('get_videos_stats', () => replies.shift() ?? null);
    const view = render(<Stats videos={['/a.mp4', '/b.mov']} />);
    await screen.findByText('2/7');
    view.rerender(<Stats videos={['/c.mp4']} />);
    await waitFor(() => expect(fake.callsOf('get_videos_stats')).toHaveLength(2));
    view.rerender(<Stats videos={null} />);
    await Promise.resolve();
    expect(screen.getByText('2/7')).toBeTruthy();
    expect(fake.callsOf('get_videos_stats')).toHaveLength(2);
  });

  it('keeps the last stats when a request fails, with the text in the console', async () => {
    const fake = installFakeBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handle('get_videos_stats', () => ({ files_count: 1, total_bytes: 3 }));
    const view = render(<Stats videos={['/a.mp4']} />);
    await screen.findByText('1/3');
    fake.failNext('get_videos_stats', 'Permission denied (os error 13)');
    view.rerender(<Stats videos={['/b.mp4']} />);
    await waitFor(() => expect(errors).toHaveBeenCalledWith('Permission denied (os error 13)'));
    expect(screen.getByText('1/3')).toBeTruthy();
  });

  it('takes replies in arrival order, so a late reply for an older list wins', async () => {
    const fake = installFakeBridge();
    const answers = [deferred<VideosStats>(), deferred<VideosStats>()];
    let next = 0;
    fake.handle('get_videos_stats', () => answers[next++]!.promise);
    const view = render(<Stats videos={['/old.mp4']} />);
    view.rerender(<Stats videos={['/new.mp4', '/new2.mp4']} />);
    await waitFor(() => expect(fake.callsOf('get_videos_stats')).toHaveLength(2));
    answers[1]!.resolve({ files_count: 2, total_bytes: 20 });
    await screen.findByText('2/20');
    answers[0]!.resolve({ files_count: 1, total_bytes: 10 });
    await screen.findByText('1/10');
  });
});
