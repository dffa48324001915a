import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ProgressBar } from './ProgressBar';

const fill = () => (screen.getByRole('progressbar').querySelector('[style]') as HTMLElement).style.width;

describe('ProgressBar', () => {
  it('starts at 0 %, rounds halves up and fills the track by the exact figure', () => {
    const view = render(<ProgressBar percentage={0} />);
    expect(screen.getByText('Processing')).toBeTruthy();
    expect(screen.getByText('0%')).toBeTruthy();
    view.rerender(<ProgressBar percentage={57.5} />);
    expect(screen.getByText('58%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('58');
    expect(fill()).toBe('57.5%');
  });

  it.each([
    [130, '100%'],
    [-5, '0%'],
  ])('holds the fill of %j within the track', (percentage, width) => {
    render(<ProgressBar percentage={percentage} />);
    expect(fill()).toBe(width);
  });
});
