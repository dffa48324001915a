import { NavLink } from 'react-router';
import type { AppTab } from './routes';

export function TabLabel({ label, selected }: { label: string; selected: boolean }) {
  return (
    <div
      className={
        'flex h-12 items-center justify-center rounded-lg border-2 font-medium transition-colors ' +
        (selected ? 'border-blue-500 bg-white text-slate-900' : 'border-transparent bg-slate-200 text-slate-600 hover:bg-slate-100')
      }
    >
      {label}
    </div>
  );
}

export function TabBar({ tabs }: { tabs: readonly AppTab[] }) {
  return (
    <nav className="flex gap-3">
      {tabs.map((tab) => (
        <NavLink key={tab.path} to={tab.path} className="flex-1">
          {({ isActive }) => <TabLabel label={tab.label} selected={isActive} />}
        </NavLink>
      ))}
    </nav>
  );
}
