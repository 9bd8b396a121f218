import type { Reply, Script } from './fake-host.js';

export const GB = 1024 ** 3;

export function state(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    state: 'READY_TO_PLAY',
    message: 'Ready to play.',
    displayName: 'Eldmar: Brimvale',
    launcherVersion: '1.4.2',
    installPath: '/home/player/Games/Brimvale',
    news: [
      { id: 'a', title: 'Winter Siege opens', date: '2026-12-10', description: 'Hold the northern gate against the frost host for seven nights.', url: 'https://example.com/a', priority: 1, enabled: true },
      { id: 'b', title: 'Forge rebalance', date: '2026-12-02', description: 'Smithing costs lowered; runic enchantments reworked.', url: 'https://example.com/b', priority: 1, enabled: true },
      { id: 'c', title: 'Old tidings', date: 'not a date', description: 'This one has no date and sorts last.', priority: 0, enabled: true },
      { id: 'd', title: 'Ember Moon weekend', date: '2026-12-06', description: 'Double experience in the Ashen Hollows.', priority: 2, enabled: true },
    ],
    serverStatus: { status: 'online', message: 'Online' },
    socialLinks: {
      website: 'https://example.com/',
      forum: 'https://example.com/forum',
      account: 'https://example.com/register',
      facebook: 'https://example.com/fb',
      instagram: 'https://example.com/ig',
      whatsapp: 'javascript:alert(1)',
      youtube: 'https://example.com/yt',
    },
    launcherUpdate: { currentVersion: '1.4.2', status: 'current' },
    launcherUpdateApply: {},
    clientManifest: { version: '3.4.0', filesCount: 48, totalBytes: 3 * GB, gameExecutable: 'Brimvale.exe', baseUrl: 'https://example.com/c/', patchNotes: 'Patch 3.4.0\n- Forge costs lowered.\n- New runes.' },
    clientCheck: { status: 'ready', message: 'ok', criticalResults: null },
    clientProgress: {},
    gameLaunch: {},
    ...overrides,
  };
}

export function script(init: Record<string, unknown>, extra: Script = {}): Script {
  const ok = (result: unknown): Reply[] => [{ result }];
  return {
    GetLauncherIdentity: ok({ gameSlug: 'eldmar-brimvale' }),
    GetStartupPresentation: ok({ branding: { backgroundEffect: { type: 'lightning', color: '#d0b17a', secondaryColor: '#fff4d6' } } }),
    GetBranding: ok({ backgroundEffect: { type: 'lightning', color: '#d0b17a', secondaryColor: '#fff4d6' } }),
    InitializeLauncher: ok(init),
    GetClientDownloadProgress: ok({}),
    GetLauncherUpdateProgress: ok({}),
    GetGameStatus: ok({ running: true, message: '' }),
    ...extra,
  };
}
