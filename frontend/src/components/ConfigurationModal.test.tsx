import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { useSetting } from '../settings/useSetting';
import { installPageBridge, storedDefaults } from '../test/pageBridge';
import { ConfigurationModal } from './ConfigurationModal';

function PatternShown() {
  const [value] = useSetting('convert-migrate');
  return <output>{value?.filenamePattern}</output>;
}

async function openDialog() {
  await userEvent.click(screen.getByRole('button', { name: 'Configuration' }));
  await screen.findByLabelText('Output Format:');
}

const saveButton = () => screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
const format = () => screen.getByLabelText('Output Format:') as HTMLSelectElement;
const pattern = () => screen.getByLabelText('File Naming Pattern:') as HTMLInputElement;

describe('ConfigurationModal', () => {
  it('shows "Loading..." for as long as the setting is missing', async () => {
    await installPageBridge({});
    render(<ConfigurationModal storeId="cut-moments" />);
    await userEvent.click(screen.getByRole('button', { name: 'Configuration' }));
    expect(screen.getByText('Configuration', { selector: 'h2' })).toBeTruthy();
    expect(screen.getByText('Configure output format and file naming pattern')).toBeTruthy();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.getByText('Loading...')).toBeTruthy();
  });

  it('allows "Save" only while the working copy differs from the stored value', async () => {
    await installPageBridge();
    render(<ConfigurationModal storeId="convert-migrate" />);
    await openDialog();
    expect([...format().options].map((option) => [option.text, option.value])).toEqual([
      ['MP4', 'mp4'],
      ['AVI', 'avi'],
      ['MOV', 'mov'],
    ]);
    expect(pattern().value).toBe('{original_name}');
    expect(saveButton().disabled).toBe(true);
    await userEvent.selectOptions(format(), 'MOV');
    expect(saveButton().disabled).toBe(false);
    await userEvent.selectOptions(format(), 'MP4');
    expect(saveButton().disabled).toBe(true);
  });

  it('keeps an unsaved edit across closing and reopening, leaving the file as it was', async () => {
    const fake = await installPageBridge();
    render(<ConfigurationModal storeId="convert-migrate" />);
    await openDialog();
    await userEvent.clear(pattern());
    await userEvent.type(pattern(), 'x-{{original_name}');
    await userEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    expect(screen.queryByLabelText('File Naming Pattern:')).toBeNull();
    await openDialog();
    expect(pattern().value).toBe('x-{original_name}');
    expect(fake.file('config.json')?.['convert-migrate']).toEqual(storedDefaults['convert-migrate']);
  });

  it('saves the working copy, closes, and every user of the key sees it', async () => {
    const fake = await installPageBridge();
    render(
      <>
        <ConfigurationModal storeId="convert-migrate" />
        <PatternShown />
      </>,
    );
    await openDialog();
    await userEvent.selectOptions(format(), 'AVI');
    await userEvent.clear(pattern());
    await userEvent.type(pattern(), 'out');
    await userEvent.click(saveButton());
    await waitFor(() => expect(screen.queryByLabelText('Output Format:')).toBeNull());
    expect(fake.file('config.json')?.['convert-migrate']).toEqual({ format: 'avi', filenamePattern: 'out' });
    expect(screen.getByRole('status').textContent).toBe('out');
  });

  it('stays open on the stored value when the write fails, so the edit is not shown as saved', async () => {
    const fake = await installPageBridge();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <ConfigurationModal storeId="convert-migrate" />
        <PatternShown />
      </>,
    );
    await openDialog();
    await userEvent.selectOptions(format(), 'MOV');
    fake.failNext('plugin:store|save', 'No space left on device (os error 28)');
    await userEvent.click(saveButton());
    await waitFor(() => expect(errors).toHaveBeenCalledWith('No space left on device (os error 28)'));
    expect(screen.getByLabelText('Output Format:')).toBeTruthy();
    await waitFor(() => expect(format().value).toBe('mp4'));
    expect(saveButton().disabled).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('{original_name}');
    expect(fake.file('config.json')?.['convert-migrate']).toEqual(storedDefaults['convert-migrate']);
    // The store in memory holds the saved value again, so a later reader agrees with the file.
    render(<PatternShown />);
    await waitFor(() => expect(screen.getAllByRole('status').map((node) => node.textContent)).toEqual(['{original_name}', '{original_name}']));
  });

  describe('for the keyboard', () => {
    const dialog = () => screen.getByRole('dialog');
    const opener = () => screen.getByRole('button', { name: 'Configuration' });

    async function openWithPageBehind() {
      await installPageBridge();
      const behind = vi.fn();
      render(
        <>
          <ConfigurationModal storeId="convert-migrate" />
          <button type="button" onClick={behind}>
            Process Videos
          </button>
        </>,
      );
      await openDialog();
      return behind;
    }

    it('takes the focus on opening and keeps it inside for Tab and Shift+Tab, wrapping at both ends', async () => {
      await openWithPageBehind();
      expect(dialog().contains(document.activeElement)).toBe(true);
      const order = [within(dialog()).getByRole('button', { name: 'Close' }), format(), pattern()];
      for (const expected of [...order, order[0]]) {
        await userEvent.tab();
        expect(document.activeElement).toBe(expected);
      }
      await userEvent.tab({ shift: true });
      expect(document.activeElement).toBe(pattern());
      for (let i = 0; i < 7; i++) {
        await userEvent.tab({ shift: i % 2 === 0 });
        expect(dialog().contains(document.activeElement)).toBe(true);
      }
      // "Save" is disabled until an edit; it joins the round once enabled.
      await userEvent.type(pattern(), '-x');
      await userEvent.tab();
      expect(document.activeElement).toBe(saveButton());
      await userEvent.tab();
      expect(document.activeElement).toBe(order[0]);
    });

    it('closes on Escape as its close control does and gives the focus back to "Configuration"', async () => {
      const fake = await installPageBridge();
      render(<ConfigurationModal storeId="convert-migrate" />);
      for (const close of [() => userEvent.keyboard('{Escape}'), () => userEvent.click(within(dialog()).getByRole('button', { name: 'Close' }))]) {
        await openDialog();
        await userEvent.type(pattern(), '-y');
        await close();
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(document.activeElement).toBe(opener());
      }
      // Closing keeps the working copy, as with the close button.
      await openDialog();
      expect(pattern().value).toBe('{original_name}-y-y');
      expect(fake.file('config.json')?.['convert-migrate']).toEqual(storedDefaults['convert-migrate']);
      await userEvent.selectOptions(format(), 'AVI');
      await userEvent.click(saveButton());
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect(document.activeElement).toBe(opener());
    });

    it('lets no key reach the page behind it, and takes back a focus that went there', async () => {
      const behind = await openWithPageBehind();
      for (let i = 0; i < 6; i++) {
        await userEvent.tab();
        await userEvent.keyboard('{Enter}');
        if (!screen.queryByRole('dialog')) await openDialog();
      }
      await userEvent.keyboard(' ');
      expect(behind).not.toHaveBeenCalled();
      const button = screen.getByRole('button', { name: 'Process Videos' });
      act(() => button.focus());
      expect(dialog().contains(document.activeElement)).toBe(true);
      await userEvent.keyboard('{Enter}');
      expect(behind).not.toHaveBeenCalled();
    });
  });
});
