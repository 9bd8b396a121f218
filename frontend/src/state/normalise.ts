import type {
  ClientCheckSummary,
  ClientDownloadProgress,
  ClientManifestSummary,
  LauncherState,
  LauncherUpdateProgress,
} from '../bridge/types';

type Rec = Record<string, unknown>;

const isRecord = (v: unknown): v is Rec => typeof v === 'object' && v !== null && !Array.isArray(v);

export const emptyManifest = (): ClientManifestSummary => ({
  version: '',
  filesCount: 0,
  totalBytes: 0,
  gameExecutable: '',
  baseUrl: '',
});

export const emptyCheck = (): ClientCheckSummary => ({ status: '', message: '', criticalResults: [] });

// Fills in what the bridge may leave out of a state so the view never meets a hole.
export function normaliseState(raw: unknown): LauncherState {
  const s = (isRecord(raw) ? { ...raw } : {}) as Rec;
  const check = isRecord(s.clientCheck) ? { ...emptyCheck(), ...s.clientCheck } : emptyCheck();
  if (!Array.isArray(check.criticalResults)) check.criticalResults = [];
  return {
    ...(s as unknown as LauncherState),
    state: typeof s.state === 'string' ? s.state : '',
    message: typeof s.message === 'string' ? s.message : '',
    displayName: typeof s.displayName === 'string' ? s.displayName : '',
    launcherVersion: typeof s.launcherVersion === 'string' ? s.launcherVersion : '',
    installPath: typeof s.installPath === 'string' ? s.installPath : '',
    news: Array.isArray(s.news) ? (s.news as LauncherState['news']) : [],
    socialLinks: isRecord(s.socialLinks) ? s.socialLinks : {},
    serverStatus: isRecord(s.serverStatus) ? (s.serverStatus as unknown as LauncherState['serverStatus']) : { status: 'unknown', message: '' },
    launcherUpdate: isRecord(s.launcherUpdate) ? s.launcherUpdate : {},
    launcherUpdateApply: isRecord(s.launcherUpdateApply) ? s.launcherUpdateApply : {},
    clientManifest: isRecord(s.clientManifest) ? { ...emptyManifest(), ...s.clientManifest } : emptyManifest(),
    clientCheck: check as ClientCheckSummary,
  };
}

// Reads a field under its JSON key, or failing that under the key with a capital
// first letter (records serialised without JSON names).
function field(rec: Rec, key: string): unknown {
  const v = rec[key];
  return v !== undefined ? v : rec[key[0].toUpperCase() + key.slice(1)];
}

function num(rec: Rec, key: string): number {
  const v = field(rec, key);
  if (v === undefined || v === null || v === '') return 0;
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

function text(rec: Rec, key: string): string {
  const v = field(rec, key);
  return typeof v === 'string' ? v : '';
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// A client progress record, or null when it says nothing (no files or no current file).
export function normaliseClientProgress(raw: unknown): ClientDownloadProgress | null {
  if (!isRecord(raw)) return null;
  const totalFiles = num(raw, 'totalFiles');
  const fileIndex = num(raw, 'fileIndex');
  if (totalFiles <= 0 || fileIndex <= 0) return null;
  const phase = text(raw, 'phase');
  return {
    phase: phase === 'verify' || phase === 'download' ? phase : '',
    path: text(raw, 'path'),
    fileIndex,
    totalFiles,
    downloadedFiles: clamp(num(raw, 'downloadedFiles'), 0, totalFiles),
    downloadedBytes: num(raw, 'downloadedBytes'),
    totalBytes: num(raw, 'totalBytes'),
    currentFileBytes: num(raw, 'currentFileBytes'),
    currentFileTotalBytes: num(raw, 'currentFileTotalBytes'),
    bytesPerSecond: num(raw, 'bytesPerSecond'),
    percent: clamp(num(raw, 'percent'), 0, 100),
  };
}

// The record before staging's first report is all zeros (no files known yet): it says nothing, and
// must not replace the placeholder built from the update's summary.
export function normaliseLauncherProgress(raw: unknown): LauncherUpdateProgress | null {
  if (!isRecord(raw)) return null;
  if (!text(raw, 'path') && ['totalFiles', 'totalBytes', 'downloadedBytes', 'percent'].every((k) => num(raw, k) <= 0)) return null;
  const pos = (key: string) => Math.max(0, num(raw, key));
  return {
    path: text(raw, 'path'),
    fileIndex: pos('fileIndex'),
    totalFiles: pos('totalFiles'),
    downloadedBytes: pos('downloadedBytes'),
    totalBytes: pos('totalBytes'),
    bytesPerSecond: pos('bytesPerSecond'),
    percent: clamp(num(raw, 'percent'), 0, 100),
  };
}

// Shown the moment a client operation starts, before the first real record arrives.
export function placeholderClientProgress(phase: 'verify' | 'download', manifest: ClientManifestSummary): ClientDownloadProgress {
  return {
    phase,
    path: '',
    fileIndex: 1,
    totalFiles: Math.max(1, Number(manifest.filesCount) || 0),
    downloadedFiles: 0,
    downloadedBytes: 0,
    totalBytes: Math.max(0, Number(manifest.totalBytes) || 0),
    currentFileBytes: 0,
    currentFileTotalBytes: 0,
    bytesPerSecond: 0,
    percent: 0,
  };
}

export function placeholderLauncherProgress(update: LauncherState['launcherUpdate']): LauncherUpdateProgress {
  return {
    path: update.filePath || 'toskar-launcher.exe',
    fileIndex: 1,
    totalFiles: 1,
    downloadedBytes: 0,
    totalBytes: Math.max(0, Number(update.size) || 0),
    bytesPerSecond: 0,
    percent: 0,
  };
}
