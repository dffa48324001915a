import { act, render, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { holdSubscriptions } from '../test/pageBridge';
import { BackendEvent } from './backend';
import { useBackendEvent } from './useBackendEvent';

function Follower({ name, onPayload }: { name: BackendEvent; onPayload: (payload: unknown) => void }) {
  useBackendEvent(name, onPayload);
  return null;
}

describe('useBackendEvent', () => {
  it('passes the payload alone and ends the subscription on unmount', async () => {
    const fake = installFakeBridge();
    const seen = vi.fn();
    const view = render(<Follower name={BackendEvent.CONVERT_PROGRESS} onPayload={seen} />);
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    act(() => {
      fake.emit('convert:progress', { percentage: 5, job_id: 'a' });
      fake.emit('cut_moments:progress', { percentage: 9, job_id: 'b' });
    });
    expect(seen.mock.calls).toEqual([[{ percentage: 5, job_id: 'a' }]]);
    view.unmount();
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(0));
  });

  it('removes a subscription confirmed only after the component left', async () => {
    const fake = installFakeBridge();
    const { confirm, unlistened } = holdSubscriptions(fake);
    const view = render(<Follower name={BackendEvent.PREVIEW_FINISH} onPayload={() => {}} />);
    view.unmount();
    expect(unlistened).toEqual([]);
    confirm.resolve(41);
    await waitFor(() => expect(unlistened).toEqual([41]));
  });

  it('keeps one subscription when the handler changes and calls the newest handler', async () => {
    const fake = installFakeBridge();
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Follower name={BackendEvent.CUT_MOMENTS_FINISH} onPayload={first} />);
    await waitFor(() => expect(fake.listenerCount('cut_moments:finish')).toBe(1));
    view.rerender(<Follower name={BackendEvent.CUT_MOMENTS_FINISH} onPayload={second} />);
    await act(async () => {});
    expect(fake.callsOf('plugin:event|listen')).toHaveLength(1);
    act(() => {
      fake.emit('cut_moments:finish', { ok: true });
    });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ ok: true });
  });

  it('moves to a new event name with exactly one subscription', async () => {
    const fake = installFakeBridge();
    const seen = vi.fn();
    const view = render(<Follower name={BackendEvent.CONVERT_PROGRESS} onPayload={seen} />);
    await waitFor(() => expect(fake.listenerCount('convert:progress')).toBe(1));
    view.rerender(<Follower name={BackendEvent.CONVERT_FINISH} onPayload={seen} />);
    await waitFor(() => expect(fake.listenerCount('convert:finish')).toBe(1));
    expect(fake.listenerCount('convert:progress')).toBe(0);
  });
});
