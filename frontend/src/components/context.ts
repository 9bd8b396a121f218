import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
import type { LauncherStore } from '../state/store';

export const StoreContext = createContext<LauncherStore | null>(null);

export function useStore(): LauncherStore {
  const store = useContext(StoreContext);
  if (!store) throw new Error('launcher store missing');
  return store;
}
