import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { errorText } from '../bridge/ipc';
import { authSession, REFRESH_PERIOD_MS, type AuthSession, type AuthUser } from './session';

export interface AuthContextValue {
  user: AuthUser | null;
  isLoaded: boolean;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  getAccessToken: () => Promise<string | null>;
  /** false in a build without a client id: nobody signs in, and the pages need no user. */
  signInOffered: boolean;
  /** true while the sign-in state waits for the identity service after a refresh that failed. */
  isRetrying: boolean;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function AuthProvider({ children, session = authSession }: { children: ReactNode; session?: AuthSession }) {
  const signInOffered = session.offered;
  const [user, setUser] = useState<AuthUser | null>(null);
  const [isLoaded, setLoaded] = useState(!signInOffered);
  const [isRetrying, setRetrying] = useState(false);

  useEffect(() => {
    if (!session.offered) return;
    let mounted = true;
    let loaded = false;
    // The first refresh that gets an answer ends the loading state, at mount or on a later tick.
    const answered = (result: AuthUser | null | undefined) => {
      if (!mounted) return;
      if (result !== undefined) setUser(result);
      loaded = true;
      setLoaded(true);
      setRetrying(false);
    };
    session.refreshAtMount().then(answered, (error: unknown) => {
      console.error('Refreshing the session failed:', errorText(error));
      if (mounted && !loaded) setRetrying(true);
    });
    void session.listenForCodes((signedIn) => {
      if (mounted) setUser(signedIn);
    });
    const timer = setInterval(() => {
      session.tick().then(
        (result) => {
          if (!mounted || result === 'skipped') return;
          if (!loaded) answered(result);
          else if (result === null) setUser(null);
        },
        (error: unknown) => console.error('Refreshing the session failed:', errorText(error)),
      );
    }, REFRESH_PERIOD_MS);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, [session]);

  const value = useMemo<AuthContextValue>(
    () => ({
      user,
      isLoaded,
      signIn: () => session.signIn(),
      signOut: async () => {
        await session.signOut();
        setUser(null);
      },
      getAccessToken: () => session.getAccessToken(),
      signInOffered,
      isRetrying,
    }),
    [user, isLoaded, session, signInOffered, isRetrying],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
