import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { FilePicker } from './FilePicker';

describe('FilePicker', () => {
  it('opens the video dialog with the default extensions and passes the choice in dialog order', async () => {
    const fake = installFakeBridge();
    fake.dialogAnswers.push(['/v/b.mov', '/v/a.mp4']);
    const onValueChange = vi.fn();
    render(<FilePicker label="Videos to convert:" placeholder="Select videos" value={null} onValueChange={onValueChange} />);
    await userEvent.click(screen.getByText('Select videos'));
    await waitFor(() => expect(onValueChange).toHaveBeenCalledWith(['/v/b.mov', '/v/a.mp4']));
    expect(fake.dialogCalls).toEqual([
      {
        multiple: true,
        title: 'Select Video Files',
        filters: [{ name: 'Video files', extensions: ['mp4', 'mov', 'avi', 'flv', 'mpeg', 'mpg', 'ts', 'mts', 'm2ts'] }],
      },
    ]);
  });

  it('changes nothing when the dialog is cancelled and makes a single path a list of one', async () => {
    const fake = installFakeBridge();
    const onValueChange = vi.fn();
    render(
      <FilePicker label="Video Files" placeholder="Add Video Files" value={['/kept.mp4']} onValueChange={onValueChange} videoExtensions={['ts', 'mp4']} />,
    );
    fake.dialogAnswers.push(null, '/one.ts');
    await userEvent.click(screen.getByText('Add Video Files'));
    await waitFor(() => expect(fake.dialogCalls).toHaveLength(1));
    await Promise.resolve();
    expect(onValueChange).not.toHaveBeenCalled();
    // The chosen files are the page's to show, never the picker's.
    expect(screen.queryByText('/kept.mp4')).toBeNull();
    await userEvent.click(screen.getByText('Add Video Files'));
    await waitFor(() => expect(onValueChange).toHaveBeenCalledWith(['/one.ts']));
    expect(fake.dialogCalls[1]).toMatchObject({ filters: [{ name: 'Video files', extensions: ['ts', 'mp4'] }] });
  });

  it('asks for one folder from the field and from the folder button, and shows the first path', async () => {
    const fake = installFakeBridge();
    fake.dialogAnswers.push('/out', ['/picked']);
    const onValueChange = vi.fn();
    const view = render(<FilePicker label="Destination folder:" placeholder="Choose" directory value={null} onValueChange={onValueChange} />);
    await userEvent.click(screen.getByText('Choose'));
    await userEvent.click(screen.getByRole('button', { name: 'Destination folder:' }));
    await waitFor(() => expect(onValueChange.mock.calls).toEqual([[['/out']], [['/picked']]]));
    const folderOptions = { directory: true, multiple: false, recursive: false, title: 'Select Directory', canCreateDirectories: true };
    expect(fake.dialogCalls).toEqual([folderOptions, folderOptions]);
    view.rerender(<FilePicker label="Destination folder:" placeholder="Choose" directory value={['/out', '/second']} onValueChange={onValueChange} />);
    expect(screen.getByText('/out')).toBeTruthy();
    expect(screen.queryByText('Choose')).toBeNull();
  });
});
