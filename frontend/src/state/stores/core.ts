import { batch, signal } from '@preact/signals';
import type { LauncherBridge } from '../../bridge/bridge';
import type { ClientDownloadProgress, LauncherState, RuntimeBranding } from '../../bridge/types';
import { defaultBrand, type BrandRow } from '../../brand/brands';
import { emptyCheck, emptyManifest, normaliseClientProgress, normaliseState } from '../normalise';

export function initialState(brand: BrandRow): LauncherState {
  return {
    state: 'INITIALIZING',
    message: 'Initializing launcher...',
    displayName: brand.displayName,
    launcherVersion: 'loading',
    installPath: '',
    news: [],
    serverStatus: { status: 'unknown', message: 'Server status unavailable' },
    socialLinks: {},
    launcherUpdate: {},
    launcherUpdateApply: {},
    clientManifest: emptyManifest(),
    clientCheck: emptyCheck(),
  };
}

// What every part of the page shares: the bridge, the state the launcher last returned with its
// progress record, the brand and the one-line notice under the main button.
export function createCoreStore(bridge: LauncherBridge) {
  const brand = signal<BrandRow>(defaultBrand());
  const state = signal<LauncherState>(initialState(brand.value));
  const runtimeBranding = signal<RuntimeBranding>({});
  const actionNotice = signal('');
  const downloadProgress = signal<ClientDownloadProgress | null>(null);
  const initializationFailed = signal(false);

  const patch = (p: Partial<LauncherState>) => {
    state.value = { ...state.value, ...p };
  };

  // Shows a state returned by the launcher, with its progress record. A state other than "ERROR"
  // ends a failed start: the main button acts on the new state.
  const show = (raw: unknown): LauncherState => {
    const next = normaliseState(raw);
    batch(() => {
      downloadProgress.value = normaliseClientProgress(next.clientProgress);
      state.value = next;
      if (next.state !== 'ERROR') initializationFailed.value = false;
    });
    return next;
  };

  return { bridge, brand, state, runtimeBranding, actionNotice, downloadProgress, initializationFailed, patch, show };
}

export type CoreStore = ReturnType<typeof createCoreStore>;
