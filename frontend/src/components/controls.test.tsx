import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { ActionButton } from './ActionButton';
import { CheckboxField } from './CheckboxField';
import { FormField } from './FormField';
import { ModalFrame } from './ModalFrame';
import { VariablesList, variablesOf } from './VariablesList';

describe('FormField', () => {
  it('shows what was typed even where the owner keeps another value, until a new default arrives', async () => {
    const onChange = vi.fn();
    const view = render(<FormField label="Before" defaultValue="10" onChange={onChange} />);
    const input = screen.getByLabelText('Before') as HTMLInputElement;
    await userEvent.clear(input);
    expect(input.value).toBe('');
    expect(onChange).toHaveBeenLastCalledWith('');
    view.rerender(<FormField label="Before" defaultValue="7" onChange={onChange} />);
    expect(input.value).toBe('7');
  });

  it('offers the options of a drop-down list and reports the chosen value', async () => {
    const onChange = vi.fn();
    const options = [
      { label: 'MP4', value: 'mp4' },
      { label: 'MOV', value: 'mov' },
    ];
    render(<FormField label="Output Format:" type="select" options={options} defaultValue="mp4" onChange={onChange} />);
    await userEvent.selectOptions(screen.getByLabelText('Output Format:'), 'MOV');
    expect(onChange).toHaveBeenCalledWith('mov');
    expect((screen.getByLabelText('Output Format:') as HTMLSelectElement).value).toBe('mov');
  });
});

describe('CheckboxField', () => {
  it('toggles from a click on its label and not while disabled', async () => {
    const onChange = vi.fn();
    const view = render(<CheckboxField label="Remove originals?" onChange={onChange} />);
    await userEvent.click(screen.getByText('Remove originals?'));
    expect(onChange).toHaveBeenLastCalledWith(true);
    expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true);
    view.rerender(<CheckboxField label="Remove originals?" onChange={onChange} disabled />);
    await userEvent.click(screen.getByText('Remove originals?'));
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});

describe('ActionButton', () => {
  it('takes no clicks while disabled', async () => {
    const onClick = vi.fn();
    const view = render(<ActionButton label="Process Videos" disabled onClick={onClick} />);
    await userEvent.click(screen.getByRole('button', { name: 'Process Videos' }));
    expect(onClick).not.toHaveBeenCalled();
    view.rerender(<ActionButton label="Process Videos" onClick={onClick} />);
    await userEvent.click(screen.getByRole('button', { name: 'Process Videos' }));
    expect(onClick).toHaveBeenCalledTimes(1);
  });
});

describe('ModalFrame', () => {
  it('draws nothing while closed and closes from the backdrop, the close button and Escape, from nothing else', async () => {
    const onClose = vi.fn();
    const view = render(
      <ModalFrame opened={false} onClose={onClose}>
        inside
      </ModalFrame>,
    );
    expect(screen.queryByText('inside')).toBeNull();
    view.rerender(
      <ModalFrame opened onClose={onClose}>
        inside
      </ModalFrame>,
    );
    await userEvent.keyboard('{Enter}a ');
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole('button', { name: 'Close modal' }));
    await userEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(3);
    await userEvent.click(screen.getByText('inside'));
    expect(onClose).toHaveBeenCalledTimes(3);
  });
});

describe('VariablesList', () => {
  it.each([
    [
      'convert-migrate',
      [
        'original_name - Original file name',
        'datetime_start - Creation datetime in (date_time) format',
        'datetime_end - Video end datetime in (date_time) format',
      ],
    ],
    [
      'cut-moments',
      [
        'original_video_name - Original video file name',
        'moment_name - Moment name',
        'moment_number - Moment number (1, 2, 3...)',
        'moment_start - Moment datetime in (date_time) format',
        'moment_end - Moment end datetime in (date_time) format',
      ],
    ],
    ['default-moment-length', []],
    ['toString', []],
  ])('lists the variables of %s', (key, lines) => {
    render(<VariablesList data={variablesOf(key)} />);
    expect(screen.getByText('Available variables:')).toBeTruthy();
    expect(screen.queryAllByRole('listitem').map((item) => item.textContent)).toEqual(lines);
  });
});
