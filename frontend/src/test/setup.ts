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

// Under load a first render can take seconds; waiting longer costs nothing when it is quick.
configure({ asyncUtilTimeout: 10000 });
