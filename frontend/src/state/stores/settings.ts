import { batch, computed, signal } from '@preact/signals';
import { chooseLanguage, t, type Language } from '../../i18n';
import { errorText, isMaintenance, stateMessage } from '../view';
import type { ClientStore } from './client';
import type { CoreStore } from './core';
import type { GameStore } from './game';

const isStateRecord = (v: unknown): boolean =>
  typeof v === 'object' && v !== null && typeof (v as { state?: unknown }).state === 'string' && (v as { state: string }).state !== '';

// The settings dialog (install folder, repair), the language menu and the patch notes dialog.
export function createSettingsStore(core: CoreStore, client: ClientStore, game: GameStore) {
  const { bridge, state, patch } = core;
  const settingsOpen = signal(false);
  const patchNotesOpen = signal(false);
  const languageMenuOpen = signal(false);
  const installPathDraft = signal('');
  const installPathSaving = signal(false);
  const installPathMessage = signal('');
  const installPathError = signal('');

  const canSaveInstallPath = computed(() => {
    const draft = installPathDraft.value.trim();
    return draft !== '' && draft !== state.value.installPath && !installPathSaving.value;
  });

  function resetInstallPathForm(): void {
    batch(() => {
      installPathDraft.value = state.value.installPath;
      installPathError.value = '';
      installPathMessage.value = '';
    });
  }

  function setSettingsOpen(open: boolean): void {
    resetInstallPathForm();
    settingsOpen.value = open;
  }

  function editInstallPath(draft: string): void {
    batch(() => {
      installPathDraft.value = draft;
      installPathError.value = '';
      installPathMessage.value = '';
    });
  }

  async function browseInstallPath(): Promise<void> {
    try {
      const chosen = await bridge.selectInstallPath(installPathDraft.value || state.value.installPath);
      if (typeof chosen === 'string' && chosen !== '') editInstallPath(chosen);
    } catch {
      installPathError.value = t('settings.browseFailed');
    }
  }

  async function saveInstallPath(): Promise<void> {
    if (!canSaveInstallPath.value) return;
    const typed = installPathDraft.value;
    installPathSaving.value = true;
    try {
      const result = await bridge.updateInstallPath(typed);
      if (!result?.success) {
        installPathError.value = result?.message || t('error.operation');
        return;
      }
      batch(() => {
        if (isStateRecord(result.state)) core.show(result.state);
        else if (result.path) patch({ installPath: result.path });
        installPathDraft.value = result.path || typed;
        installPathMessage.value = result.message ?? '';
      });
    } catch {
      installPathError.value = t('error.operation');
    } finally {
      installPathSaving.value = false;
    }
  }

  async function repairFromSettings(): Promise<void> {
    const { clientRepairing, clientOperationPending } = client;
    if (clientRepairing.value) return;
    const s = state.value;
    if (clientOperationPending.value || game.gameLaunchPending.value || s.state === 'LAUNCHING_GAME' || isMaintenance(s)) return;
    batch(() => {
      clientRepairing.value = true;
      installPathError.value = '';
      installPathMessage.value = '';
      patch({ state: 'REPAIRING', message: t('repairingClient'), errorCode: undefined });
    });
    client.startClientPoll('verify');
    try {
      const next = core.show(await bridge.repairClientFiles());
      if (next.state === 'ERROR') installPathError.value = errorText(next, t);
      else installPathMessage.value = stateMessage(next, t);
    } catch {
      client.failOperation(t('downloadFailed'));
      installPathError.value = errorText(state.value, t);
    } finally {
      client.endClientPoll();
      clientRepairing.value = false;
    }
  }

  function setLanguage(code: Language): void {
    chooseLanguage(code);
    languageMenuOpen.value = false;
  }

  return {
    settingsOpen,
    patchNotesOpen,
    languageMenuOpen,
    installPathDraft,
    installPathSaving,
    installPathMessage,
    installPathError,
    canSaveInstallPath,
    setSettingsOpen,
    editInstallPath,
    browseInstallPath,
    saveInstallPath,
    repairFromSettings,
    setLanguage,
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
