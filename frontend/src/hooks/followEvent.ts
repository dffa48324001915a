import type { EventName, EventPayload } from '../bridge/contract';
import { errorText, listen } from '../bridge/ipc';

/**
 * Subscribes to a back-end event and resolves once the program has confirmed
 * it, with the function that ends the subscription (harmless to call again).
 * A refused subscription is written to the console and ends at once.
 */
export async function followEvent<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): Promise<() => void> {
  let unlisten: () => Promise<void>;
  try {
    unlisten = await listen(event, ({ payload }) => handler(payload));
  } catch (failure) {
    console.error(errorText(failure));
    return () => {};
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    unlisten().catch((failure: unknown) => console.error(errorText(failure)));
  };
}
