import { describe, expect, it } from 'vitest';
import { normaliseClientProgress, normaliseLauncherProgress, normaliseState, placeholderClientProgress, placeholderLauncherProgress } from './normalise';

describe('state normalisation', () => {
  it('fills every part the bridge may leave out', () => {
    const s = normaliseState({ state: 'READY_TO_PLAY', clientCheck: { status: 'ready', message: '', criticalResults: null } });
    expect(s.news).toEqual([]);
    expect(s.socialLinks).toEqual({});
    expect(s.serverStatus).toEqual({ status: 'unknown', message: '' });
    expect(s.clientManifest).toEqual({ version: '', filesCount: 0, totalBytes: 0, gameExecutable: '', baseUrl: '' });
    expect(s.clientCheck).toEqual({ status: 'ready', message: '', criticalResults: [] });
    expect(normaliseState(null).clientCheck).toEqual({ status: '', message: '', criticalResults: [] });
  });
});

describe('client progress normalisation', () => {
  it('reads capitalised field names and coerces types', () => {
    const p = normaliseClientProgress({ Phase: 'verify', Path: 7, FileIndex: '3', TotalFiles: 10, DownloadedFiles: 99, Percent: 150, BytesPerSecond: 'x' });
    expect(p).toMatchObject({ phase: 'verify', path: '', fileIndex: 3, totalFiles: 10, downloadedFiles: 10, percent: 100, bytesPerSecond: 0 });
  });

  it('drops records that name no file and unknown phases', () => {
    expect(normaliseClientProgress({ fileIndex: 0, totalFiles: 10 })).toBeNull();
    expect(normaliseClientProgress({ fileIndex: 1, totalFiles: 0 })).toBeNull();
    expect(normaliseClientProgress('nope')).toBeNull();
    expect(normaliseClientProgress({ fileIndex: 1, totalFiles: 1, phase: 'extract', percent: Infinity, downloadedFiles: -3 })).toMatchObject({
      phase: '', percent: 0, downloadedFiles: 0,
    });
  });

  it('clamps launcher progress without a file test', () => {
    expect(normaliseLauncherProgress({ path: 'l.exe', downloadedBytes: -5, totalBytes: 10, percent: -1 })).toEqual({
      path: 'l.exe', fileIndex: 0, totalFiles: 0, downloadedBytes: 0, totalBytes: 10, bytesPerSecond: 0, percent: 0,
    });
    // The record stored before staging reports anything carries no news.
    expect(normaliseLauncherProgress({ path: '', fileIndex: 0, totalFiles: 0, downloadedBytes: 0, totalBytes: 0, percent: 0 })).toBeNull();
    expect(normaliseLauncherProgress({ path: '', fileIndex: 2, totalFiles: 2, downloadedBytes: 0, totalBytes: 0, percent: 100 })).not.toBeNull();
  });

  it('builds placeholders from the manifest and the update summary', () => {
    expect(placeholderClientProgress('download', { version: '', filesCount: 0, totalBytes: -4, gameExecutable: '', baseUrl: '' })).toMatchObject({
      phase: 'download', fileIndex: 1, totalFiles: 1, totalBytes: 0, percent: 0,
    });
    expect(placeholderLauncherProgress({})).toMatchObject({ path: 'toskar-launcher.exe', fileIndex: 1, totalFiles: 1, totalBytes: 0 });
    expect(placeholderLauncherProgress({ filePath: 'x.exe', size: 99 })).toMatchObject({ path: 'x.exe', totalBytes: 99 });
  });
});
