// jsdom plays nothing: these stand in for what a real player reports.
import { fireEvent } from '@testing-library/react';
import { vi } from 'vitest';

export function media(video: HTMLVideoElement, { duration = 60, time = 0 } = {}) {
  let now = time;
  Object.defineProperty(video, 'duration', { configurable: true, get: () => duration });
  Object.defineProperty(video, 'currentTime', { configurable: true, get: () => now, set: (value: number) => (now = value) });
  const play = vi.fn(() => Promise.resolve());
  video.play = play;
  // jsdom lays nothing out, so it has no scrolling either.
  video.scrollIntoView = vi.fn();
  return {
    play,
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
