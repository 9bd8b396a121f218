import { batch, computed, signal } from '@preact/signals';
import { t } from '../../i18n';
import { emptyCheck, emptyManifest, normaliseState } from '../normalise';
import type { ClientStore } from './client';
import type { CoreStore } from './core';
import type { GameStore } from './game';
import type { LauncherUpdateStore } from './launcherUpdate';
import type { SettingsStore } from './settings';
import type { SupportStore } from './support';

const EDITION_STATES = new Set([
  'CLIENT_NOT_INSTALLED', 'READY_TO_DOWNLOAD', 'VERIFY_REQUIRED', 'UPDATE_AVAILABLE',
  'READY_TO_PLAY', 'ERROR', 'CLIENT_UNAVAILABLE', 'MAINTENANCE',
]);

interface EditionDeps {
  client: ClientStore;
  game: GameStore;
  launcherUpdate: LauncherUpdateStore;
  settings: SettingsStore;
  support: SupportStore;
}

// Choosing the client edition; locked while anything else runs or a dialog is open.
export function createEditionStore(core: CoreStore, { client, game, launcherUpdate, settings, support }: EditionDeps) {
  const { bridge, state, actionNotice, downloadProgress } = core;
  const editionSelecting = signal(false);

  const editionLocked = computed(
    () =>
      editionSelecting.value ||
      game.gameLaunchPending.value ||
      client.clientRepairing.value ||
      settings.installPathSaving.value ||
      launcherUpdate.launcherUpdateStaging.value ||
      launcherUpdate.launcherUpdateApplying.value ||
      settings.settingsOpen.value ||
      support.supportOpen.value ||
      !EDITION_STATES.has(state.value.state),
  );

  async function selectEdition(key: string): Promise<void> {
    if (editionLocked.value || key === state.value.clientKey) return;
    const kept = state.value;
    batch(() => {
      editionSelecting.value = true;
      downloadProgress.value = null;
      settings.installPathError.value = '';
      settings.installPathMessage.value = '';
      state.value = {
        ...kept,
        clientKey: key,
        state: 'CHECKING_CLIENT',
        message: '',
        installPath: '',
        clientManifest: emptyManifest(),
        clientCheck: emptyCheck(),
        clientProgress: undefined,
        gameLaunch: undefined,
      };
    });
    try {
      const next = normaliseState(await bridge.selectClientEdition(key));
      batch(() => {
        state.value = next;
        settings.installPathDraft.value = next.installPath;
      });
    } catch {
      batch(() => {
        state.value = kept;
        actionNotice.value = t('edition.error');
      });
    } finally {
      editionSelecting.value = false;
    }
  }

  return { editionSelecting, editionLocked, selectEdition };
}

export type EditionStore = ReturnType<typeof createEditionStore>;
