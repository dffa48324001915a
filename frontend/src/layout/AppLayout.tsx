import { Navigate, Route, Routes } from 'react-router';
import { AppLogo } from '../components/AppLogo';
import { StartupGate } from '../startup/StartupGate';
import { AvatarMenu } from './AvatarMenu';
import { AppRoute, appTabs } from './routes';
import { TabBar } from './TabBar';

export function AppLayout() {
  return (
    <div className="mx-auto flex min-h-screen w-full max-w-4xl flex-col bg-slate-50 px-4">
      <StartupGate>
        <header className="flex items-center justify-between border-b border-slate-200 py-3">
          <AppLogo />
          <AvatarMenu />
        </header>
        <main className="flex flex-1 flex-col gap-4 py-4">
          <TabBar tabs={appTabs} />
          <Routes>
            <Route index element={<Navigate to={AppRoute.CUT_MOMENTS} replace />} />
            {appTabs.map(({ path, page: Page }) => (
              <Route key={path} path={path} element={<Page />} />
            ))}
            <Route path="*" element={<Navigate to={AppRoute.CUT_MOMENTS} replace />} />
          </Routes>
        </main>
      </StartupGate>
    </div>
  );
}
