import { User } from 'lucide-react';
import { useState } from 'react';
import { useAuth } from '../auth/AuthProvider';
import { errorText } from '../bridge/ipc';
import { Dropdown } from '../components/Dropdown';

export function AvatarMenu() {
  const { user, signOut, signInOffered } = useAuth();
  const [opened, setOpened] = useState(false);
  // Nobody is signed in to a build that signs nobody in: there is no account to show.
  if (!signInOffered) return null;
  const picture = typeof user?.profile_picture_url === 'string' && user.profile_picture_url ? user.profile_picture_url : null;

  return (
    <div className="relative">
      <button
        type="button"
        aria-label="Account"
        aria-expanded={opened}
        onClick={(event) => {
          event.stopPropagation();
          setOpened((open) => !open);
        }}
        className="flex size-10 items-center justify-center overflow-hidden rounded-full border-2 border-slate-300 bg-slate-100 transition hover:scale-105 hover:opacity-80"
      >
        {picture ? (
          <img src={picture} alt="" className="size-full object-cover object-center" />
        ) : (
          <User size={22} aria-hidden="true" className="text-slate-500" />
        )}
      </button>
      <Dropdown opened={opened} onClose={() => setOpened(false)}>
        <button
          type="button"
          role="menuitem"
          onClick={() => {
            setOpened(false);
            signOut().catch((error: unknown) => console.error(errorText(error)));
          }}
          className="w-full rounded-md px-4 py-2 text-left text-slate-700 hover:bg-slate-100"
        >
          Log Out
        </button>
      </Dropdown>
    </div>
  );
}
