// The one mock network of the tests: a request that no test expects fails it.
import { setupServer } from 'msw/node';

export const server = setupServer();
