import type { ReactNode } from 'react';
import { AppLogo } from '../components/AppLogo';

export type GateState = 'system-splash' | 'auth' | 'app';

/** The centred column of the splash and the sign-in screen; `children` fill its block. */
export function Splash({ gate, children }: { gate: Exclude<GateState, 'app'>; children: ReactNode }) {
  return (
    <div data-gate={gate} className="flex flex-1 flex-col items-center justify-center gap-4 py-16 text-center">
      <AppLogo size="lg" withoutLabel />
      <h1 className="text-4xl font-bold tracking-widest text-slate-800">TORVEL</h1>
      <p className="text-lg text-slate-500">Video Converter &amp; Editor</p>
      <div className="flex min-h-[160px] w-full max-w-xl flex-col items-center justify-start pt-6">{children}</div>
    </div>
  );
}

/** The splash's status line; a path in it may break anywhere. */
export function SplashStatus({ text }: { text: string }) {
  return (
    <p role="status" className="text-slate-600 wrap-anywhere">
      {text}
    </p>
  );
}

/** The whole window when the start-up stopped before the application could render. */
export function StartupFailureScreen({ text }: { text: string }) {
  return (
    <div className="flex min-h-screen flex-col bg-slate-50 px-4">
      <Splash gate="system-splash">
        <SplashStatus text={text} />
      </Splash>
    </div>
  );
}
