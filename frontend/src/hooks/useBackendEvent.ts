import { useEffect, useLayoutEffect, useRef } from 'react';
import type { EventName, EventPayload } from '../bridge/contract';
import { followEvent } from './followEvent';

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
    let left = false;
    let stop = () => {};
    void followEvent(event, (payload) => slot.current(payload)).then((end) => {
      if (left) end();
      else stop = end;
    });
    return () => {
      left = true;
      stop();
    };
  }, [event]);
}
