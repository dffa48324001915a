import { act, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { listenedSettingKeys, loadSettingsStore, resetSettingsState, type SettingKey } from './settings';
import { useSetting } from './useSetting';

let fake: FakeBridge;
beforeEach(async () => {
  resetSettingsState();
  fake = installFakeBridge();
  fake.files.set('config.json', {
    'convert-migrate': { format: 'mov', filenamePattern: 'a' },
    'cut-moments': { format: 'avi', filenamePattern: 'b' },
  });
});

let setters: Record<string, (value: never) => Promise<void>> = {};

function Reader({ name, settingKey }: { name: string; settingKey: SettingKey }) {
  const [value, setValue] = useSetting(settingKey);
  setters[name] = setValue as (value: never) => Promise<void>;
  return <p data-testid={name}>{value === undefined ? 'Loading...' : JSON.stringify(value)}</p>;
}

describe('useSetting', () => {
  it('reads, then shares a saved change with every user of the key only', async () => {
    await loadSettingsStore();
    setters = {};
    render(
      <>
        <Reader name="one" settingKey="convert-migrate" />
        <Reader name="two" settingKey="convert-migrate" />
        <Reader name="cut" settingKey="cut-moments" />
      </>,
    );
    expect(screen.getByTestId('one').textContent).toBe('Loading...');
    await waitFor(() => expect(screen.getByTestId('two').textContent).toBe('{"format":"mov","filenamePattern":"a"}'));
    const reads = fake.callsOf('plugin:store|get').length;
    await act(() => setters.one!({ format: 'mp4', filenamePattern: 'x' } as never));
    expect(screen.getByTestId('two').textContent).toBe('{"format":"mp4","filenamePattern":"x"}');
    expect(screen.getByTestId('cut').textContent).toBe('{"format":"avi","filenamePattern":"b"}');
    expect(fake.callsOf('plugin:store|get')).toHaveLength(reads);
    expect(fake.file('config.json')?.['convert-migrate']).toEqual({ format: 'mp4', filenamePattern: 'x' });
  });

  it('rejects a failed write, returns the caller to the stored value and tells nobody else', async () => {
    await loadSettingsStore();
    setters = {};
    render(
      <>
        <Reader name="one" settingKey="convert-migrate" />
        <Reader name="two" settingKey="convert-migrate" />
      </>,
    );
    await waitFor(() => expect(screen.getByTestId('two').textContent).not.toBe('Loading...'));
    fake.failNext('plugin:store|save', 'No space left on device (os error 28)');
    let rejection: unknown;
    await act(async () => {
      await setters.one!({ format: 'avi' } as never).catch((error: unknown) => (rejection = error));
    });
    expect(rejection).toBe('No space left on device (os error 28)');
    // Nothing unsaved looks saved: the caller shows the stored value again.
    expect(screen.getByTestId('one').textContent).toBe('{"format":"mov","filenamePattern":"a"}');
    expect(screen.getByTestId('two').textContent).toBe('{"format":"mov","filenamePattern":"a"}');
    expect(fake.file('config.json')?.['convert-migrate']).toEqual({ format: 'mov', filenamePattern: 'a' });

    fake.failNext('plugin:store|set', 'store 1 is not open');
    rejection = undefined;
    await act(async () => {
      await setters.two!({ format: 'mp4' } as never).catch((error: unknown) => (rejection = error));
    });
    expect(rejection).toBe('store 1 is not open');
    expect(screen.getByTestId('two').textContent).toBe('{"format":"mov","filenamePattern":"a"}');
  });

  it('stays undefined before the store is open and for an absent key', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Reader name="early" settingKey="convert-migrate" />);
    await waitFor(() => expect(log).toHaveBeenCalledWith('Store is not initialized. Initialize it in useApp() before rendering the app.'));
    expect(screen.getByTestId('early').textContent).toBe('Loading...');
    await loadSettingsStore();
    render(<Reader name="absent" settingKey="default-moment-length" />);
    await waitFor(() => expect(fake.callsOf('plugin:store|get')).toHaveLength(1));
    expect(screen.getByTestId('absent').textContent).toBe('Loading...');
  });

  it('follows a change of key and unregisters on unmount', async () => {
    await loadSettingsStore();
    let switchKey: (key: SettingKey) => void = () => {};
    function Switching() {
      const [key, setKey] = useState<SettingKey>('convert-migrate');
      switchKey = setKey;
      return <Reader name="switching" settingKey={key} />;
    }
    const view = render(<Switching />);
    await waitFor(() => expect(screen.getByTestId('switching').textContent).toContain('mov'));
    expect(listenedSettingKeys()).toEqual(['convert-migrate']);
    act(() => switchKey('cut-moments'));
    await waitFor(() => expect(screen.getByTestId('switching').textContent).toContain('avi'));
    expect(listenedSettingKeys()).toEqual(['cut-moments']);
    view.unmount();
    expect(listenedSettingKeys()).toEqual([]);
  });
});
