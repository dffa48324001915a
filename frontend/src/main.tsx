// Module start: the analytics client and the setting defaults, the token
// storage (awaited: until then the page stays empty), then the tree. A
// token storage that cannot start puts its failure in the window instead.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { analyticsClient } from './analytics/AnalyticsClient';
import { authSession } from './auth/session';
import { startTokenStorage } from './auth/tokens';
import { App } from './App';
import './index.css';
import { createSettingsDefaults } from './settings/settings';
import { StartupFailureScreen } from './startup/Splash';
import { announceStartupFailure } from './startup/startupFailure';
import { setStartupRun, StartupRun } from './startup/startupRun';

setStartupRun(new StartupRun({ analytics: analyticsClient, settingsDefaults: createSettingsDefaults() }));

async function start(): Promise<Root | null> {
  // A build that signs nobody in keeps no tokens.
  const failure = authSession.offered ? await startTokenStorage() : null;
  const failureText = failure ? await announceStartupFailure(failure) : null;
  const element = document.getElementById('root');
  if (!element) return null;
  const root = createRoot(element);
  root.render(<StrictMode>{failureText !== null ? <StartupFailureScreen text={failureText} /> : <App />}</StrictMode>);
  return root;
}

/** The application's root once rendered (the failure's when the token storage could not start). */
export const appRoot: Promise<Root | null> = start();
