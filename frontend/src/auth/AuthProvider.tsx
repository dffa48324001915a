import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { errorText } from '../bridge/ipc';
import { authSession, REFRESH_PERIOD_MS, type AuthSession, type AuthUser } from './session';

export interface AuthContextValue {
  user: AuthUser | null;
  isLoaded: boolean;
  signIn: () => Promise<void>;
  signOut: () => Promise<void>;
  getAccessToken: () => Promise<string | null>;
}

const AuthContext = createContext<AuthContextValue | null>(null);

export function AuthProvider({ children, session = authSession }: { children: ReactNode; session?: AuthSession }) {
  const [user, setUser] = useState<AuthUser | null>(null);
  const [isLoaded, setLoaded] = useState(false);

  useEffect(() => {
    let mounted = true;
    session.refreshAtMount().then(
      (result) => {
        if (!mounted) return;
        if (result !== undefined) setUser(result);
        setLoaded(true);
      },
      (error: unknown) => console.error('Refreshing the session failed:', errorText(error)),
    );
    void session.listenForCodes((signedIn) => {
      if (mounted) setUser(signedIn);
    });
    const timer = setInterval(() => {
      session.tick().then(
        (result) => {
          if (mounted && result === null) setUser(null);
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
    }),
    [user, isLoaded, session],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within AuthProvider');
  return value;
}
