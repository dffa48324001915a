// Module start: the analytics client and the setting defaults, the token
// storage (awaited: until then the page stays empty), then the tree.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { analyticsClient } from './analytics/AnalyticsClient';
import { startTokenStorage } from './auth/tokens';
import { errorText } from './bridge/ipc';
import { App } from './App';
import './index.css';
import { createSettingsDefaults } from './settings/settings';
import { setStartupRun, StartupRun } from './startup/startupRun';

setStartupRun(new StartupRun({ analytics: analyticsClient, settingsDefaults: createSettingsDefaults() }));

startTokenStorage().then(
  () => {
    const root = document.getElementById('root');
    if (!root) return;
    createRoot(root).render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
  },
  (error: unknown) => console.error('The token storage could not be opened:', errorText(error)),
);
