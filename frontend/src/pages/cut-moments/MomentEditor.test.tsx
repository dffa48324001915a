import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useSetting } from '../../settings/useSetting';
import type { FakeBridge } from '../../test/fakeBridge';
import { loaded, media } from '../../test/media';
import { deferred, installPageBridge } from '../../test/pageBridge';
import { MomentEditor } from './MomentEditor';
import type { TVideoMoment } from './moment';

const urlOf = (path: string) => `http://127.0.0.1:40000/token/${encodeURIComponent(path)}`;

function Editor({ src = '/v/a.mp4', initial = [] as TVideoMoment[], onChange = (_: TVideoMoment[]) => {}, onRemoval = (_: string) => {} }) {
  const [moments, setMoments] = useState(initial);
  return (
    <MomentEditor
      src={src}
      moments={moments}
      onMomentsChange={(next) => {
        onChange(next);
        setMoments(next);
      }}
      onVideoRemoval={onRemoval}
    />
  );
}

function previewsOf(fake: FakeBridge) {
  fake.handle('prepare_preview', (args) => `/data/video_previews/preview_${String(args.inputPath).replace(/\W/g, '')}.mp4`);
}

function player(): HTMLVideoElement {
  return document.querySelector('video') as HTMLVideoElement;
}

async function playing(options?: { duration?: number; time?: number }) {
  await waitFor(() => expect(player()).toBeTruthy());
  return loaded(player(), options);
}

const addButton = () => screen.getByRole('button', { name: /^Add Moment at / }) as HTMLButtonElement;

afterEach(() => {
  vi.useRealTimers();
});

describe('MomentEditor', () => {
  it('plays the preview from the URL of its path, behind "Preparing video…" until it has data', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor src="/v/My Clip.mp4" />);
    expect(screen.getByText('My Clip.mp4')).toBeTruthy();
    expect(screen.getByTestId('player-placeholder')).toBeTruthy();
    expect(screen.getByText('Preparing video…')).toBeTruthy();
    await waitFor(() => expect(player()).toBeTruthy());
    expect(fake.callsOf('prepare_preview')).toEqual([{ inputPath: '/v/My Clip.mp4' }]);
    expect(player().getAttribute('src')).toBe(`${urlOf('/data/video_previews/preview_vMyClipmp4.mp4')}?r=0`);
    expect(player().controls).toBe(true);
    expect(player().preload).toBe('auto');
    expect(player().muted).toBe(true);
    expect(addButton().disabled).toBe(true);
    await playing({ duration: 65.9 });
    expect(screen.queryByText('Preparing video…')).toBeNull();
    expect(screen.getByText('0:00 / 1:05')).toBeTruthy();
    expect(addButton().disabled).toBe(false);
  });

  it('shows a duration that is not finite as 0:00', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor />);
    await playing({ duration: Number.POSITIVE_INFINITY });
    expect(screen.getByText('0:00 / 0:00')).toBeTruthy();
  });

  it('drops a preview answer for a video it no longer shows', async () => {
    const fake = await installPageBridge();
    const answers = new Map([
      ['/v/old.mp4', deferred<string>()],
      ['/v/new.mp4', deferred<string>()],
    ]);
    fake.handle('prepare_preview', (args) => answers.get(String(args.inputPath))!.promise);
    const view = render(<Editor src="/v/old.mp4" />);
    view.rerender(<Editor src="/v/new.mp4" />);
    answers.get('/v/new.mp4')!.resolve('/p/new.mp4');
    await waitFor(() => expect(player()).toBeTruthy());
    answers.get('/v/old.mp4')!.resolve('/p/old.mp4');
    await act(async () => {});
    expect(fake.callsOf('plugin:local-file|url')).toEqual([{ path: '/p/new.mp4' }]);
    expect(player().getAttribute('src')).toBe(`${urlOf('/p/new.mp4')}?r=0`);
  });

  it('says "Preview not available" with the back end\'s text when the preview is refused, and can still be removed', async () => {
    const fake = await installPageBridge();
    fake.failNext('prepare_preview', 'Failed to probe video: Invalid data found when processing input');
    const onRemoval = vi.fn();
    render(<Editor src="/v/broken.mp4" onRemoval={onRemoval} />);
    expect(screen.getByText('Preparing video…')).toBeTruthy();
    await screen.findByText('Preview not available');
    expect(screen.getByText('Failed to probe video: Invalid data found when processing input')).toBeTruthy();
    expect(screen.queryByText('Preparing video…')).toBeNull();
    expect(screen.getByTestId('player-placeholder')).toBeTruthy();
    expect(fake.callsOf('plugin:local-file|url')).toEqual([]);
    expect(addButton().disabled).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Remove video' }));
    expect(onRemoval).toHaveBeenCalledWith('/v/broken.mp4');
  });

  it('says "Preview not available" when a made preview cannot be served, and asks again for a new video', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    fake.failNext('plugin:local-file|url', 'the local file server is not running');
    const { rerender } = render(<MomentEditor src="/v/a.mp4" moments={[]} onMomentsChange={() => {}} onVideoRemoval={() => {}} />);
    await screen.findByText('the local file server is not running');
    expect(screen.getByText('Preview not available')).toBeTruthy();
    expect(addButton().disabled).toBe(true);
    rerender(<MomentEditor src="/v/b.mp4" moments={[]} onMomentsChange={() => {}} onVideoRemoval={() => {}} />);
    expect(screen.queryByText('Preview not available')).toBeNull();
    await waitFor(() => expect(player()).toBeTruthy());
    await playing();
    expect(addButton().disabled).toBe(false);
  });

  it('reloads an unplayable preview after waits of 1 s doubling up to 30 s, from 1 s again once it loads', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor />);
    await waitFor(() => expect(player()).toBeTruthy());
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const reloadOf = () => Number(new URL(player().getAttribute('src')!).searchParams.get('r'));
    const failAndWait = (ms: number) => {
      const before = reloadOf();
      fireEvent.error(player());
      // A second error of the same player adds no reload.
      fireEvent.error(player());
      act(() => vi.advanceTimersByTime(ms - 1));
      expect(reloadOf()).toBe(before);
      expect(screen.getByText('Preparing video…')).toBeTruthy();
      act(() => vi.advanceTimersByTime(1));
      expect(reloadOf()).toBe(before + 1);
    };
    for (const wait of [1000, 2000, 4000, 8000, 16000, 30000, 30000]) failAndWait(wait);
    fireEvent.loadedData(player());
    expect(screen.queryByText('Preparing video…')).toBeNull();
    failAndWait(1000);
  });

  it('lets the player a reload replaces go, and keeps the new one', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor />);
    await waitFor(() => expect(player()).toBeTruthy());
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = player();
    const controls = media(first);
    await act(() => first.play());
    fireEvent.error(first);
    act(() => vi.advanceTimersByTime(1000));
    expect(player()).not.toBe(first);
    expect(first.paused).toBe(true);
    expect(first.hasAttribute('src')).toBe(false);
    expect(controls.load).toHaveBeenCalledTimes(1);
    expect(player().getAttribute('src')).toMatch(/\?r=1$/);
  });

  it('adds a moment at the player position with the stored lengths, and new defaults reach the next moment', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    let save: ((value: { before: number; after: number }) => Promise<void>) | undefined;
    function Defaults() {
      save = useSetting('default-moment-length')[1];
      return null;
    }
    const onChange = vi.fn();
    render(
      <>
        <Editor onChange={onChange} />
        <Defaults />
      </>,
    );
    const controls = await playing();
    act(() => controls.at(12.34));
    expect(addButton().textContent).toBe('Add Moment at 0:12');
    await userEvent.click(addButton());
    expect(onChange).toHaveBeenLastCalledWith([{ video: '/v/a.mp4', value: 12.34, before: 10, after: 10, name: '' }]);
    await act(() => save!({ before: 3, after: 4 }));
    act(() => controls.at(20));
    await userEvent.click(addButton());
    expect(onChange).toHaveBeenLastCalledWith([
      { video: '/v/a.mp4', value: 12.34, before: 10, after: 10, name: '' },
      { video: '/v/a.mp4', value: 20, before: 3, after: 4, name: '' },
    ]);
    expect(screen.getByText('Moments (2)')).toBeTruthy();
  });

  it('numbers its own moments from 1 and shows each clip window as computed', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    const moments: TVideoMoment[] = [
      { video: '/v/other.mp4', value: 1, before: 1, after: 1, name: '' },
      { video: '/v/a.mp4', value: 5, before: 10, after: 10, name: 'kick-off' },
      { video: '/v/a.mp4', value: 3725, before: 0, after: 5, name: '' },
    ];
    render(<Editor initial={moments} />);
    const cards = screen.getAllByTestId('moment-card');
    expect(cards).toHaveLength(2);
    expect(within(cards[0]!).getByText('#1 at 0:05')).toBeTruthy();
    expect((within(cards[0]!).getByPlaceholderText('Name') as HTMLInputElement).value).toBe('kick-off');
    expect(within(cards[0]!).getByText('Extract: from 0:00 to 0:15 (0:15)')).toBeTruthy();
    expect(within(cards[1]!).getByText('#2 at 62:05')).toBeTruthy();
    expect(within(cards[1]!).getByText('Extract: from 62:05 to 62:10 (0:05)')).toBeTruthy();
    expect(screen.getByText('Moments (2)')).toBeTruthy();
  });

  it('shows a dashed box without moments', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor initial={[{ video: '/v/other.mp4', value: 1, before: 1, after: 1, name: '' }]} />);
    expect(screen.getByText('Moments (0)')).toBeTruthy();
    expect(screen.getByText('No moments added yet. Play the video and add moments.')).toBeTruthy();
  });

  it('edits a moment in its place: the name as typed, lengths by their digits, an emptied length ignored', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    const onChange = vi.fn();
    const first = { video: '/v/a.mp4', value: 30, before: 10, after: 10, name: '' };
    const second = { video: '/v/a.mp4', value: 40, before: 2, after: 2, name: '' };
    render(<Editor initial={[first, second]} onChange={onChange} />);
    const card = screen.getAllByTestId('moment-card')[0]!;
    await userEvent.type(within(card).getByPlaceholderText('Name'), ' Goal ');
    expect(onChange).toHaveBeenLastCalledWith([{ ...first, name: ' Goal ' }, second]);
    const before = within(card).getByLabelText('Before') as HTMLInputElement;
    expect(before.getAttribute('type')).toBe('number');
    expect(before.getAttribute('inputmode')).toBe('numeric');
    expect(before.getAttribute('min')).toBe('0');
    expect(before.getAttribute('step')).toBe('1');
    onChange.mockClear();
    await userEvent.clear(before);
    expect(onChange).not.toHaveBeenCalled();
    expect(before.value).toBe('');
    expect(within(card).getByText('Extract: from 0:20 to 0:40 (0:20)')).toBeTruthy();
    await userEvent.type(before, '7');
    expect(onChange).toHaveBeenLastCalledWith([{ ...first, name: ' Goal ', before: 7 }, second]);
    expect(within(card).getByText('Extract: from 0:23 to 0:40 (0:17)')).toBeTruthy();
    fireEvent.change(within(card).getByLabelText('After'), { target: { value: '2.5' } });
    expect(onChange).toHaveBeenLastCalledWith([{ ...first, name: ' Goal ', before: 7, after: 25 }, second]);
  });

  it('keeps an equal twin when one of two moments at the same position is removed', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    const controls = await (async () => {
      render(<Editor />);
      return playing();
    })();
    act(() => controls.at(8));
    await userEvent.click(addButton());
    await userEvent.click(addButton());
    expect(screen.getAllByTestId('moment-card')).toHaveLength(2);
    await userEvent.click(within(screen.getAllByTestId('moment-card')[1]!).getByRole('button', { name: 'Remove moment' }));
    expect(screen.getAllByTestId('moment-card')).toHaveLength(1);
    expect(screen.getByText('#1 at 0:08')).toBeTruthy();
  });

  it('brings the player into view before it plays a moment', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor initial={[{ video: '/v/a.mp4', value: 8, before: 2, after: 1, name: '' }]} />);
    const controls = await playing();
    const order: string[] = [];
    const scroll = vi.fn(() => order.push('scroll'));
    player().scrollIntoView = scroll;
    controls.play.mockImplementation(() => {
      order.push('play');
      return Promise.resolve();
    });
    await userEvent.click(screen.getByRole('button', { name: 'Go to Moment' }));
    expect(order).toEqual(['scroll', 'play']);
    expect(scroll).toHaveBeenCalledWith({ block: 'nearest', behavior: 'smooth' });
  });

  it('seeks to the whole second of the window start and plays, only once the player is ready', async () => {
    const fake = await installPageBridge();
    previewsOf(fake);
    render(<Editor initial={[{ video: '/v/a.mp4', value: 15.7, before: 3, after: 1, name: '' }]} />);
    await waitFor(() => expect(player()).toBeTruthy());
    const controls = media(player(), { time: 1 });
    await userEvent.click(screen.getByRole('button', { name: 'Go to Moment' }));
    expect(player().currentTime).toBe(1);
    expect(controls.play).not.toHaveBeenCalled();
    fireEvent.loadedData(player());
    controls.play.mockRejectedValueOnce(new Error('NotAllowedError'));
    await userEvent.click(screen.getByRole('button', { name: 'Go to Moment' }));
    expect(player().currentTime).toBe(12);
    expect(controls.play).toHaveBeenCalledTimes(1);
  });
});
