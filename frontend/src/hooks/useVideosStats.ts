import { useEffect, useState } from 'react';
import { invoke } from '../bridge/ipc';
import type { VideosStats } from './backend';

// The last stats the back end gave for a list of paths. Each new list asks
// once; replies are taken in the order they arrive.
export function useVideosStats(videos: string[] | null | undefined): VideosStats | null {
  const [stats, setStats] = useState<VideosStats | null>(null);
  useEffect(() => {
    if (!Array.isArray(videos)) return;
    invoke<VideosStats | null>('get_videos_stats', { videos }).then(
      (reply) => {
        if (reply !== null) setStats(reply);
      },
      // The last stats stay; the text reaches only the console.
      (error: unknown) => console.error(error),
    );
  }, [videos]);
  return stats;
}
