import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useDebouncedEffect } from './useDebouncedEffect';

function Saver({ value, enabled, effect }: { value: string; enabled: boolean; effect: (value: string) => void }) {
  useDebouncedEffect(() => effect(value), [value], 500, enabled);
  return null;
}

describe('useDebouncedEffect', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs once, a full delay after the last change', () => {
    const effect = vi.fn();
    const view = render(<Saver value="1" enabled effect={effect} />);
    act(() => vi.advanceTimersByTime(400));
    view.rerender(<Saver value="12" enabled effect={effect} />);
    act(() => vi.advanceTimersByTime(400));
    view.rerender(<Saver value="123" enabled effect={effect} />);
    act(() => vi.advanceTimersByTime(499));
    expect(effect).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(effect.mock.calls).toEqual([['123']]);
    act(() => vi.advanceTimersByTime(5000));
    expect(effect).toHaveBeenCalledTimes(1);
  });

  it('starts no timer while disabled and drops a pending one on unmount', () => {
    const effect = vi.fn();
    const view = render(<Saver value="1" enabled={false} effect={effect} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(effect).not.toHaveBeenCalled();
    view.rerender(<Saver value="1" enabled effect={effect} />);
    act(() => vi.advanceTimersByTime(300));
    view.rerender(<Saver value="1" enabled={false} effect={effect} />);
    act(() => vi.advanceTimersByTime(1000));
    expect(effect).not.toHaveBeenCalled();
    view.rerender(<Saver value="2" enabled effect={effect} />);
    view.unmount();
    act(() => vi.advanceTimersByTime(1000));
    expect(effect).not.toHaveBeenCalled();
  });
});
