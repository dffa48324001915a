import { useEffect, useState } from 'react';
import { invoke } from '../bridge/ipc';
import type { VideosStats } from './backend';

// The last stats the back end gave for a list of paths. Each new list asks
// once; replies are taken in the order they arrive.
export function useVideosStats(videos: string[] | null | undefined): VideosStats | null {
  const [stats, setStats] = useState<VideosStats | null>(null);
  useEffect(() => {
    if (!Array.isArray(videos)) return;
    void invoke<VideosStats | null>('get_videos_stats', { videos }).then((reply) => {
      if (reply !== null) setStats(reply);
    });
  }, [videos]);
  return stats;
}
