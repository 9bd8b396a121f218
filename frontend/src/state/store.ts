import { batch, computed, signal } from '@preact/signals';
import type { LauncherBridge } from '../bridge/bridge';
import type {
  ClientDownloadProgress,
  LauncherState,
  LauncherUpdateProgress,
  RuntimeBranding,
} from '../bridge/types';
import { brandFor, defaultBrand, type BrandRow } from '../brand/brands';
import { chooseLanguage, loadLanguage, t, type Language } from '../i18n';
import {
  emptyCheck,
  emptyManifest,
  normaliseClientProgress,
  normaliseLauncherProgress,
  normaliseState,
  placeholderClientProgress,
  placeholderLauncherProgress,
} from './normalise';
import { PollSeries } from './poll';
import { createSupportNotifications } from './supportNotifications';
import {
  errorText,
  isMaintenance,
  isStaged,
  mainButtonAction,
  stateMessage,
  type Flags,
  type ViewInput,
} from './view';

const CLIENT_POLL_MS = 500;
const LAUNCHER_POLL_MS = 250;
const GAME_POLL_MS = 1500;
const QUIT_DELAY_MS = 150;

const EDITION_STATES = new Set([
  'CLIENT_NOT_INSTALLED', 'READY_TO_DOWNLOAD', 'VERIFY_REQUIRED', 'UPDATE_AVAILABLE',
  'READY_TO_PLAY', 'ERROR', 'CLIENT_UNAVAILABLE', 'MAINTENANCE',
]);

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

// A staging result always carries an update summary, but an early failure sends it
// empty; only a summary that says something replaces the one shown.
const updateSummary = (v: unknown): Partial<LauncherState> =>
  typeof v === 'object' && v !== null && typeof (v as { status?: unknown }).status === 'string' && (v as { status: string }).status !== ''
    ? { launcherUpdate: v as LauncherState['launcherUpdate'] }
    : {};

const isStateRecord = (v: unknown): boolean =>
  typeof v === 'object' && v !== null && typeof (v as { state?: unknown }).state === 'string' && (v as { state: string }).state !== '';

// The page's whole state and every action the player can take. One instance lives as
// long as the page; the components only read its signals and call its actions.
export function createLauncherStore(bridge: LauncherBridge) {
  // Until the identity names the game, the language is the one kept under the
  // default key.
  loadLanguage();
  const brand = signal<BrandRow>(defaultBrand());
  const state = signal<LauncherState>(initialState(brand.value));
  const runtimeBranding = signal<RuntimeBranding>({});
  const actionNotice = signal('');
  const downloadProgress = signal<ClientDownloadProgress | null>(null);
  const launcherUpdateProgress = signal<LauncherUpdateProgress | null>(null);
  const launcherUpdateStaging = signal(false);
  const launcherUpdateApplying = signal(false);
  const launcherUpdateStageMessage = signal('');
  const launcherUpdateStageError = signal('');
  const clientRepairing = signal(false);
  const clientActionPausing = signal(false);
  const gameLaunchPending = signal(false);
  const gameStopPending = signal(false);
  const editionSelecting = signal(false);
  const settingsOpen = signal(false);
  const supportOpen = signal(false);
  const patchNotesOpen = signal(false);
  const languageMenuOpen = signal(false);
  const installPathDraft = signal('');
  const installPathSaving = signal(false);
  const installPathMessage = signal('');
  const installPathError = signal('');
  const initializationFailed = signal(false);
  const clientOperationPending = signal(false);
  const gameStatusRefreshing = signal(false);
  // Support tickets and their unread replies, kept while the page lives.
  const support = createSupportNotifications(bridge);
  const supportUnread = support.unread;

  let unsubscribe: Array<() => void> = [];

  const flags = computed<Flags>(() => ({
    gameLaunchPending: gameLaunchPending.value,
    gameStopPending: gameStopPending.value,
    clientActionPausing: clientActionPausing.value,
    editionSelecting: editionSelecting.value,
    staging: launcherUpdateStaging.value,
    applying: launcherUpdateApplying.value,
    clientOperationPending: clientOperationPending.value,
    initializationFailed: initializationFailed.value,
  }));

  const viewInput = computed<ViewInput>(() => ({
    state: state.value,
    flags: flags.value,
    headerLabel: brand.value.headerLabel,
    downloadProgress: downloadProgress.value,
    launcherProgress: launcherUpdateProgress.value,
    actionNotice: actionNotice.value,
    stageMessage: launcherUpdateStageMessage.value,
    stageError: launcherUpdateStageError.value,
  }));

  const editionLocked = computed(
    () =>
      editionSelecting.value ||
      gameLaunchPending.value ||
      clientRepairing.value ||
      installPathSaving.value ||
      launcherUpdateStaging.value ||
      launcherUpdateApplying.value ||
      settingsOpen.value ||
      supportOpen.value ||
      !EDITION_STATES.has(state.value.state),
  );

  const canSaveInstallPath = computed(() => {
    const draft = installPathDraft.value.trim();
    return draft !== '' && draft !== state.value.installPath && !installPathSaving.value;
  });

  const patch = (p: Partial<LauncherState>) => {
    state.value = { ...state.value, ...p };
  };

  // Shows a state returned by the launcher, with its progress record.
  const show = (raw: unknown): LauncherState => {
    const next = normaliseState(raw);
    batch(() => {
      downloadProgress.value = normaliseClientProgress(next.clientProgress);
      state.value = next;
    });
    return next;
  };

  function failOperation(text: string): void {
    batch(() => {
      downloadProgress.value = null;
      const s = state.value;
      state.value = {
        ...s,
        state: 'ERROR',
        errorCode: undefined,
        message: text,
        clientProgress: undefined,
        // A failed client operation leaves files behind: the next press repairs.
        clientCheck: clientOperationPending.value ? { ...s.clientCheck, status: 'needs_repair' } : s.clientCheck,
      };
    });
  }

  // --- Progress events and polls ---------------------------------------------------

  function subscribe(): void {
    unsubscribe.push(
      bridge.on('client-download-progress', (payload) => {
        if (!clientOperationPending.value) return;
        const p = normaliseClientProgress(payload);
        if (p) downloadProgress.value = p;
      }),
      bridge.on('launcher-update-progress', (payload) => {
        if (!launcherUpdateStaging.value) return;
        const p = normaliseLauncherProgress(payload);
        if (p) launcherUpdateProgress.value = p;
      }),
    );
  }

  // Client progress, every 500 ms while a client operation runs.
  const clientPoll = new PollSeries(CLIENT_POLL_MS, async (current) => {
    try {
      const p = normaliseClientProgress(await bridge.getClientDownloadProgress());
      if (p && clientOperationPending.value && current()) downloadProgress.value = p;
    } catch {
      // The next tick or the operation's own result brings the news.
    }
  });

  function startClientPoll(phase: 'verify' | 'download'): void {
    endClientPoll();
    batch(() => {
      clientOperationPending.value = true;
      actionNotice.value = '';
      downloadProgress.value = placeholderClientProgress(phase, state.value.clientManifest);
    });
    clientPoll.start();
  }

  function endClientPoll(): void {
    clientPoll.stop();
    batch(() => {
      clientOperationPending.value = false;
      clientActionPausing.value = false;
    });
  }

  // Launcher-update progress, every 250 ms while staging.
  const launcherPoll = new PollSeries(LAUNCHER_POLL_MS, async (current) => {
    try {
      const p = normaliseLauncherProgress(await bridge.getLauncherUpdateProgress());
      if (p && launcherUpdateStaging.value && current()) launcherUpdateProgress.value = p;
    } catch {
      // Ignored: staging reports its own outcome.
    }
  });

  // Game status, every 1500 ms while the game runs.
  const gamePoll = new PollSeries(GAME_POLL_MS, async (current) => {
    if (state.value.state !== 'LAUNCHING_GAME') {
      gamePoll.stop();
      return;
    }
    if (gameStatusRefreshing.value || gameStopPending.value) return;
    gameStatusRefreshing.value = true;
    try {
      const result = await bridge.getGameStatus();
      if (current() && state.value.state === 'LAUNCHING_GAME' && !gameStopPending.value && !result?.running) {
        gamePoll.stop();
        void startup();
      }
    } catch {
      if (current()) actionNotice.value = t('error.operation');
    } finally {
      gameStatusRefreshing.value = false;
    }
  });

  // --- Startup ---------------------------------------------------------------------

  // The startup sequence; `first` also subscribes to the progress events.
  async function startup(first = false): Promise<void> {
    if (first) subscribe();
    batch(() => {
      initializationFailed.value = false;
      patch({ state: 'INITIALIZING', errorCode: undefined });
    });
    try {
      const [identity, presentation] = await Promise.all([bridge.getLauncherIdentity(), bridge.getStartupPresentation()]);
      const slug = typeof identity?.gameSlug === 'string' ? identity.gameSlug : undefined;
      const row = brandFor(slug);
      const presented = presentation?.branding ?? {};
      batch(() => {
        brand.value = row;
        loadLanguage(slug);
        runtimeBranding.value = presented;
        patch({ clientKey: presentation?.clientKey, clientEditions: presentation?.clientEditions ?? [] });
      });
      if (typeof document !== 'undefined') document.title = row.launcherName;

      const next = show(await bridge.initializeLauncher());
      startSupportNotifications();
      if (next.state === 'ERROR') initializationFailed.value = true;

      try {
        runtimeBranding.value = (await bridge.getBranding()) ?? presented;
      } catch {
        runtimeBranding.value = presented;
      }
      if (state.value.state === 'LAUNCHING_GAME') gamePoll.start();
      if (installPathDraft.value === '') installPathDraft.value = state.value.installPath;
      if (state.value.state === 'LAUNCHER_UPDATE_REQUIRED' && state.value.launcherUpdateApply?.status !== 'failed') {
        void runLauncherUpdate();
      }
    } catch {
      initializationFailed.value = true;
      failOperation(t('error.initialize'));
    }
  }

  function startSupportNotifications(): void {
    support.start();
  }

  // --- Main button -----------------------------------------------------------------

  async function pressMainButton(): Promise<void> {
    const action = mainButtonAction({ state: state.value, flags: flags.value });
    if (action.clearsNotice) actionNotice.value = '';
    switch (action.kind) {
      case 'none':
        return;
      case 'quit':
        bridge.quit();
        return;
      case 'startup':
        return startup();
      case 'stopGame':
        return stopGame();
      case 'pause':
        return pause();
      case 'launcherUpdate':
        return runLauncherUpdate();
      case 'launchGame':
        return launchGame();
      case 'client': {
        patch({ state: action.optimistic, message: t(action.messageKey), errorCode: undefined });
        startClientPoll(action.phase);
        try {
          show(await (action.call === 'VerifyClientFiles' ? bridge.verifyClientFiles() : bridge.runClientAction()));
        } catch {
          failOperation(t('downloadFailed'));
        } finally {
          endClientPoll();
        }
      }
    }
  }

  async function launchGame(): Promise<void> {
    gameLaunchPending.value = true;
    try {
      const next = show(await bridge.launchGame());
      if (next.state === 'LAUNCHING_GAME') gamePoll.start();
    } catch {
      patch({ state: 'ERROR', errorCode: undefined, message: t('gameLaunchFailed') });
    } finally {
      gameLaunchPending.value = false;
    }
  }

  async function pause(): Promise<void> {
    if (clientActionPausing.value) return;
    clientActionPausing.value = true;
    let ok = false;
    try {
      ok = !!(await bridge.pauseClientAction())?.success;
    } catch {
      ok = false;
    }
    if (!ok) {
      batch(() => {
        actionNotice.value = t('error.pause');
        clientActionPausing.value = false;
      });
    }
    // The flag stays up until the paused operation itself returns.
    if (!clientOperationPending.value) clientActionPausing.value = false;
  }

  async function stopGame(): Promise<void> {
    gameStopPending.value = true;
    try {
      const result = await bridge.stopGame();
      if (result?.success) {
        gamePoll.stop();
        await startup();
      } else {
        actionNotice.value = t('error.stopGame');
      }
    } catch {
      actionNotice.value = t('error.stopGame');
    } finally {
      gameStopPending.value = false;
    }
  }

  // --- Launcher update -------------------------------------------------------------

  async function runLauncherUpdate(): Promise<void> {
    if (launcherUpdateStaging.value || launcherUpdateApplying.value || clientOperationPending.value || gameLaunchPending.value) return;
    const current = state.value;
    if (isStaged(current)) {
      try {
        await applyLauncherUpdate(current.launcherUpdate.stagedPath!);
      } finally {
        launcherPoll.stop();
        launcherUpdateStaging.value = false;
      }
      return;
    }
    const previous = current.state;
    batch(() => {
      launcherUpdateStaging.value = true;
      launcherUpdateStageMessage.value = '';
      launcherUpdateStageError.value = '';
      launcherUpdateProgress.value = placeholderLauncherProgress(current.launcherUpdate);
      patch({ state: 'DOWNLOADING_UPDATE', message: t('downloadingLauncher') });
    });
    launcherPoll.start();
    try {
      let result;
      try {
        result = await bridge.stageLauncherUpdate();
      } catch {
        batch(() => {
          launcherUpdateProgress.value = null;
          launcherUpdateStageError.value = t('launcherUpdateFailed');
          patch({ state: previous, message: launcherUpdateStageError.value });
        });
        return;
      }
      if (!result?.success) {
        batch(() => {
          launcherUpdateProgress.value = null;
          launcherUpdateStageError.value = t('launcherDownloadFailedMessage');
          patch({
            state: previous,
            message: launcherUpdateStageError.value,
            ...updateSummary(result?.update),
          });
        });
        return;
      }
      batch(() => {
        launcherUpdateProgress.value = null;
        launcherUpdateStageMessage.value = t('launcherUpdateStaged');
        patch({
          state: previous,
          message: launcherUpdateStageMessage.value,
          ...updateSummary(result.update),
        });
      });
      if (result.update?.stagedPath) await applyLauncherUpdate(result.update.stagedPath);
    } finally {
      launcherPoll.stop();
      launcherUpdateStaging.value = false;
    }
  }

  async function applyLauncherUpdate(stagedPath: string): Promise<void> {
    batch(() => {
      launcherUpdateApplying.value = true;
      launcherUpdateStageMessage.value = '';
      launcherUpdateStageError.value = '';
      patch({ message: t('launcherUpdateApplying') });
    });
    let result;
    try {
      result = await bridge.applyLauncherUpdate(stagedPath);
    } catch {
      result = undefined;
    }
    if (!result?.success) {
      batch(() => {
        launcherUpdateApplying.value = false;
        launcherUpdateStageError.value = t('launcherApplyFailedMessage');
        patch({ message: launcherUpdateStageError.value });
      });
      return;
    }
    // The applying flag stays up: the button now reads RESTART and quits when pressed.
    batch(() => {
      launcherUpdateStageMessage.value = t('restartRequired');
      patch({ message: launcherUpdateStageMessage.value });
    });
    if (result.restart) setTimeout(() => bridge.quit(), QUIT_DELAY_MS);
  }

  // --- Edition selection -----------------------------------------------------------

  async function selectEdition(key: string): Promise<void> {
    if (editionLocked.value || key === state.value.clientKey) return;
    const kept = state.value;
    batch(() => {
      editionSelecting.value = true;
      downloadProgress.value = null;
      installPathError.value = '';
      installPathMessage.value = '';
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
        installPathDraft.value = next.installPath;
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

  // --- Settings dialog -------------------------------------------------------------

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
        if (isStateRecord(result.state)) show(result.state);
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
    if (clientRepairing.value) return;
    const s = state.value;
    if (clientOperationPending.value || gameLaunchPending.value || s.state === 'LAUNCHING_GAME' || isMaintenance(s)) return;
    batch(() => {
      clientRepairing.value = true;
      installPathError.value = '';
      installPathMessage.value = '';
      patch({ state: 'REPAIRING', message: t('repairingClient'), errorCode: undefined });
    });
    startClientPoll('verify');
    try {
      const next = show(await bridge.repairClientFiles());
      if (next.state === 'ERROR') installPathError.value = errorText(next, t);
      else installPathMessage.value = stateMessage(next, t);
    } catch {
      failOperation(t('downloadFailed'));
      installPathError.value = errorText(state.value, t);
    } finally {
      endClientPoll();
      clientRepairing.value = false;
    }
  }

  // --- Language, dialogs, window -------------------------------------------------

  function setLanguage(code: Language): void {
    chooseLanguage(code);
    languageMenuOpen.value = false;
  }

  function dispose(): void {
    endClientPoll();
    launcherPoll.stop();
    gamePoll.stop();
    support.stop();
    unsubscribe.forEach((off) => off());
    unsubscribe = [];
  }

  return {
    bridge,
    // Signals.
    brand,
    state,
    runtimeBranding,
    actionNotice,
    downloadProgress,
    launcherUpdateProgress,
    launcherUpdateStaging,
    launcherUpdateApplying,
    launcherUpdateStageMessage,
    launcherUpdateStageError,
    clientRepairing,
    clientActionPausing,
    gameLaunchPending,
    gameStopPending,
    editionSelecting,
    settingsOpen,
    supportOpen,
    patchNotesOpen,
    languageMenuOpen,
    installPathDraft,
    installPathSaving,
    installPathMessage,
    installPathError,
    initializationFailed,
    clientOperationPending,
    gameStatusRefreshing,
    support,
    supportUnread,
    // Derived.
    flags,
    viewInput,
    editionLocked,
    canSaveInstallPath,
    // Actions.
    startup,
    pressMainButton,
    runLauncherUpdate,
    selectEdition,
    setSettingsOpen,
    editInstallPath,
    browseInstallPath,
    saveInstallPath,
    repairFromSettings,
    setLanguage,
    dispose,
  };
}

export type LauncherStore = ReturnType<typeof createLauncherStore>;
