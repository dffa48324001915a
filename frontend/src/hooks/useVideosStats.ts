import { useEffect, useState } from 'react';
import type { VideosStats } from '../bridge/contract';
import { invoke } from '../bridge/ipc';

// The last stats the back end gave for a list of paths. Each new list asks
// once; replies are taken in the order they arrive.
export function useVideosStats(videos: string[] | null | undefined): VideosStats | null {
  const [stats, setStats] = useState<VideosStats | null>(null);
  useEffect(() => {
    if (!Array.isArray(videos)) return;
    invoke('get_videos_stats', { videos }).then(
      (reply) => {
        if (reply !== null) setStats(reply);
      },
      // The last stats stay; the text reaches only the console.
      (error: unknown) => console.error(error),
    );
  }, [videos]);
  return stats;
}
