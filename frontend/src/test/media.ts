// jsdom plays nothing: these stand in for what a real player reports.
import { fireEvent } from '@testing-library/react';
import { vi } from 'vitest';

export function media(video: HTMLVideoElement, { duration = 60, time = 0 } = {}) {
  let now = time;
  let paused = true;
  Object.defineProperty(video, 'duration', { configurable: true, get: () => duration });
  Object.defineProperty(video, 'paused', { configurable: true, get: () => paused });
  Object.defineProperty(video, 'currentTime', { configurable: true, get: () => now, set: (value: number) => (now = value) });
  const play = vi.fn(() => {
    paused = false;
    return Promise.resolve();
  });
  video.play = play;
  const pause = vi.fn(() => {
    paused = true;
  });
  video.pause = pause;
  const load = vi.fn();
  video.load = load;
  // jsdom lays nothing out, so it has no scrolling either.
  video.scrollIntoView = vi.fn();
  return {
    play,
    load,
    at(seconds: number) {
      now = seconds;
      fireEvent.timeUpdate(video);
    },
  };
}

// Makes a shown player ready, as once its preview has data.
export function loaded(video: HTMLVideoElement, options?: { duration?: number; time?: number }) {
  const controls = media(video, options);
  fireEvent.loadedMetadata(video);
  fireEvent.loadedData(video);
  return controls;
}
