// Module start: the analytics client and the setting defaults, the token
// storage (awaited: until then the page stays empty), then the tree.
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { analyticsClient } from './analytics/AnalyticsClient';
import { startTokenStorage } from './auth/tokens';
import { errorText } from './bridge/ipc';
import { App } from './App';
import './index.css';
import { createSettingsDefaults } from './settings/settings';
import { setStartupRun, StartupRun } from './startup/startupRun';

setStartupRun(new StartupRun({ analytics: analyticsClient, settingsDefaults: createSettingsDefaults() }));

/** The application's root once rendered; null when the token storage could not be opened. */
export const appRoot: Promise<Root | null> = startTokenStorage().then(
  () => {
    const element = document.getElementById('root');
    if (!element) return null;
    const root = createRoot(element);
    root.render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    return root;
  },
  (error: unknown) => {
    console.error('The token storage could not be opened:', errorText(error));
    return null;
  },
);
