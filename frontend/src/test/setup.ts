import { cleanup, configure } from '@testing-library/react';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { server } from './server';

beforeAll(() => server.listen({ onUnhandledRequest: 'error' }));
afterEach(() => {
  cleanup();
  server.resetHandlers();
  delete (window as { __TORVEL_IPC__?: unknown }).__TORVEL_IPC__;
});
afterAll(() => server.close());

// jsdom has no media playback: stopping a player or letting its source go
// does nothing here rather than report each call as missing.
HTMLMediaElement.prototype.pause = () => {};
HTMLMediaElement.prototype.load = () => {};

// Under load a first render can take seconds; waiting longer costs nothing when it is quick.
configure({ asyncUtilTimeout: 10000 });
