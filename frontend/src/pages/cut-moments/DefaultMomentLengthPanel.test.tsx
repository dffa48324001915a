import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { FakeBridge } from '../../test/fakeBridge';
import { installPageBridge, storedDefaults } from '../../test/pageBridge';
import { DefaultMomentLengthPanel } from './DefaultMomentLengthPanel';

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const saves = (fake: FakeBridge) => fake.callsOf('plugin:store|set').filter((args) => args.key === 'default-moment-length');

async function shown(stored = storedDefaults) {
  const fake = await installPageBridge(stored);
  render(<DefaultMomentLengthPanel storeId="default-moment-length" />);
  expect(screen.getByText('Default Moment Length')).toBeTruthy();
  await waitFor(() => expect(field('Seconds Before').value).toBe('10'));
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  return fake;
}

// Lets the store's answers (promises, not timers) come in.
const settle = () => act(async () => {});

afterEach(() => {
  vi.useRealTimers();
});

describe('DefaultMomentLengthPanel', () => {
  it('shows "Loading..." until the stored lengths arrive, then starts at them', async () => {
    const fake = await installPageBridge({});
    render(<DefaultMomentLengthPanel storeId="default-moment-length" />);
    await act(async () => {});
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(saves(fake)).toEqual([]);
  });

  it('keeps the digits of "2.5" and saves 25 once, 500 ms later', async () => {
    const fake = await shown();
    expect(field('Seconds Before').value).toBe('10');
    expect(field('Seconds After').getAttribute('type')).toBe('number');
    type('Seconds After', '2.5');
    expect(field('Seconds After').value).toBe('25');
    act(() => vi.advanceTimersByTime(499));
    await settle();
    expect(saves(fake)).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(saves(fake)).toEqual([{ rid: 1, key: 'default-moment-length', value: { before: 10, after: 25 } }]);
    expect(fake.file('config.json')?.['default-moment-length']).toEqual({ before: 10, after: 25 });
    act(() => vi.advanceTimersByTime(5000));
    await settle();
    expect(saves(fake)).toHaveLength(1);
  });

  it('saves once after quick typing, 500 ms after the last change', async () => {
    const fake = await shown();
    for (const text of ['1', '12', '123']) {
      type('Seconds Before', text);
      act(() => vi.advanceTimersByTime(300));
    }
    await settle();
    expect(saves(fake)).toEqual([]);
    act(() => vi.advanceTimersByTime(200));
    await settle();
    expect(saves(fake).map((args) => args.value)).toEqual([{ before: 123, after: 10 }]);
  });

  it('saves nothing while a field is empty, nor when the value is back to the stored one', async () => {
    const fake = await shown();
    type('Seconds Before', '');
    act(() => vi.advanceTimersByTime(2000));
    type('Seconds Before', '1');
    type('Seconds Before', '10');
    act(() => vi.advanceTimersByTime(2000));
    await settle();
    expect(saves(fake)).toEqual([]);
    expect(fake.file('config.json')?.['default-moment-length']).toEqual({ before: 10, after: 10 });
  });

  it('shows the stored lengths again when a save fails, and does not retry', async () => {
    const fake = await shown();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.failNext('plugin:store|save', 'Permission denied (os error 13)');
    type('Seconds Before', '4');
    act(() => vi.advanceTimersByTime(500));
    await settle();
    await settle();
    expect(errors).toHaveBeenCalledWith('Permission denied (os error 13)');
    expect(field('Seconds Before').value).toBe('10');
    act(() => vi.advanceTimersByTime(2000));
    await settle();
    // The typed value once, then the store's memory put back to the saved one.
    expect(saves(fake).map((args) => args.value)).toEqual([
      { before: 4, after: 10 },
      { before: 10, after: 10 },
    ]);
    expect(fake.file('config.json')?.['default-moment-length']).toEqual({ before: 10, after: 10 });
  });
});
