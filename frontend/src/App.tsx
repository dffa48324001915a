import { MemoryRouter } from 'react-router';
import { AuthProvider } from './auth/AuthProvider';
import type { AuthSession } from './auth/session';
import { AppLayout } from './layout/AppLayout';

/** The application below React's strict mode: in-memory router › sign-in state › layout. */
export function App({ session, initialPath }: { session?: AuthSession; initialPath?: string }) {
  return (
    <MemoryRouter initialEntries={[initialPath ?? '/']}>
      <AuthProvider {...(session ? { session } : {})}>
        <AppLayout />
      </AuthProvider>
    </MemoryRouter>
  );
}
