import { User } from 'lucide-react';
import type { ReactNode } from 'react';
import { errorText } from '../bridge/ipc';
import { useAuth } from '../auth/AuthProvider';
import { Splash, SplashStatus, type GateState } from './Splash';
import { INITIALIZING } from './startupRun';
import { useApp } from './useApp';

export const SIGN_IN_RETRYING = 'Cannot reach the sign-in service. Retrying…';

export function StartupGate({ children }: { children: ReactNode }) {
  const { isAppReady, statusMessage } = useApp();
  const { isLoaded, user, signIn, signInOffered, isRetrying } = useAuth();
  // A build that signs nobody in opens the pages as for a signed-in user.
  const state: GateState = !isAppReady || !isLoaded ? 'system-splash' : user === null && signInOffered ? 'auth' : 'app';
  if (state === 'app') return <>{children}</>;

  const startSignIn = async () => {
    try {
      await signIn();
    } catch (error) {
      console.error('Sign-in could not start:', errorText(error));
    }
  };

  if (state === 'system-splash') {
    const text = isRetrying && statusMessage.message === INITIALIZING ? SIGN_IN_RETRYING : statusMessage.message;
    return (
      <Splash gate={state}>
        <SplashStatus text={text} />
      </Splash>
    );
  }
  return (
    <Splash gate={state}>
      <button
        type="button"
        onClick={() => void startSignIn()}
        className="flex items-center gap-2 rounded-lg bg-blue-600 px-6 py-3 font-semibold text-white shadow hover:bg-blue-700"
      >
        <User size={20} aria-hidden="true" />
        Sign In
      </button>
    </Splash>
  );
}
