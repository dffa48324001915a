import { User } from 'lucide-react';
import type { ReactNode } from 'react';
import { errorText } from '../bridge/ipc';
import { useAuth } from '../auth/AuthProvider';
import { AppLogo } from '../components/AppLogo';
import { useApp } from './useApp';

export type GateState = 'system-splash' | 'auth' | 'app';

export function StartupGate({ children }: { children: ReactNode }) {
  const { isAppReady, statusMessage } = useApp();
  const { isLoaded, user, signIn } = useAuth();
  const state: GateState = !isAppReady || !isLoaded ? 'system-splash' : user === null ? 'auth' : 'app';
  if (state === 'app') return <>{children}</>;

  const startSignIn = async () => {
    try {
      await signIn();
    } catch (error) {
      console.error('Sign-in could not start:', errorText(error));
    }
  };

  return (
    <div data-gate={state} className="flex flex-1 flex-col items-center justify-center gap-4 py-16 text-center">
      <AppLogo size="lg" withoutLabel />
      <h1 className="text-4xl font-bold tracking-widest text-slate-800">TORVEL</h1>
      <p className="text-lg text-slate-500">Video Converter &amp; Editor</p>
      <div className="flex min-h-[160px] w-full max-w-xl flex-col items-center justify-start pt-6">
        {state === 'system-splash' ? (
          <p role="status" className="text-slate-600">
            {statusMessage.message}
          </p>
        ) : (
          <button
            type="button"
            onClick={() => void startSignIn()}
            className="flex items-center gap-2 rounded-lg bg-blue-600 px-6 py-3 font-semibold text-white shadow hover:bg-blue-700"
          >
            <User size={20} aria-hidden="true" />
            Sign In
          </button>
        )}
      </div>
    </div>
  );
}
