import { useEffect, useLayoutEffect, useRef } from 'react';
import type { EventName, EventPayload } from '../bridge/contract';
import { errorText, listen, type UnlistenFn } from '../bridge/ipc';

/**
 * Follows one back-end event while the component is mounted. The handler
 * may change on every render without a new subscription; a subscription
 * confirmed after unmount is ended at once.
 */
export function useBackendEvent<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): void {
  const slot = useRef(handler);
  useLayoutEffect(() => {
    slot.current = handler;
  });

  useEffect(() => {
    let stopped = false;
    let unlisten: UnlistenFn | null = null;
    listen(event, ({ payload }) => slot.current(payload)).then(
      (stop) => {
        if (stopped) void stop().catch((error: unknown) => console.error(errorText(error)));
        else unlisten = stop;
      },
      (error: unknown) => console.error(errorText(error)),
    );
    return () => {
      stopped = true;
      if (unlisten) void unlisten().catch((error: unknown) => console.error(errorText(error)));
      unlisten = null;
    };
  }, [event]);
}
