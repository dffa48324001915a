import { useEffect, useState, useSyncExternalStore } from 'react';
import { startupRun, type StatusMessage } from './startupRun';

export function useApp(): { isAppReady: boolean; statusMessage: StatusMessage } {
  const run = startupRun();
  const statusMessage = useSyncExternalStore(run.subscribe, run.getStatus);
  const [isAppReady, setAppReady] = useState(false);
  useEffect(() => {
    let mounted = true;
    void run.start().then((ready) => {
      if (ready && mounted) setAppReady(true);
    });
    return () => {
      mounted = false;
    };
  }, [run]);
  return { isAppReady, statusMessage };
}
