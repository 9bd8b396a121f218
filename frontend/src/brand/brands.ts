import { DEFAULT_GAME_SLUG } from '../i18n';

export interface BrandRow {
  gameSlug: string;
  displayName: string;
  launcherName: string;
  headerLabel: string;
  showHeaderLabel: boolean;
  logoPath: string;
  backgroundPath: string;
  backgroundPosition: string;
  accentColor: string;
  accentRgb: string;
  accentMutedRgb: string;
  // Build profile of the game; kept with the row, not used by the page.
  profile: {
    productName: string;
    executableName: string;
    storageNamespace: string;
    artifactBaseName: string;
    iconPath: string;
    legacyExecutableNames: string[];
    configUrl: string;
    description: string;
  };
}

// Image paths are rooted at the page's own files (the window serves them at its origin).
export const BRANDS: readonly BrandRow[] = [
  {
    gameSlug: 'eldmar-toskar',
    displayName: 'Eldmar: Toskar',
    launcherName: 'Eldmar Toskar Launcher',
    headerLabel: 'TOSKAR',
    showHeaderLabel: true,
    logoPath: '/brand/eldmar-toskar/logo.svg',
    backgroundPath: '/brand/eldmar-toskar/background.jpg',
    backgroundPosition: 'center center',
    accentColor: '#c9a45c',
    accentRgb: '201, 164, 92',
    accentMutedRgb: '98, 76, 36',
    profile: {
      productName: 'Eldmar Toskar',
      executableName: 'toskar-launcher.exe',
      storageNamespace: 'EldmarToskar',
      artifactBaseName: 'eldmar-toskar-launcher',
      iconPath: 'brand/eldmar-toskar/icon.ico',
      legacyExecutableNames: [],
      configUrl: '',
      description: 'Development launcher of the Eldmar family.',
    },
  },
  {
    gameSlug: 'eldmar-brimvale',
    displayName: 'Eldmar: Brimvale',
    launcherName: 'Eldmar Brimvale Launcher',
    headerLabel: 'BRIMVALE',
    showHeaderLabel: false,
    logoPath: '/brand/eldmar-brimvale/logo.svg',
    backgroundPath: '/brand/eldmar-brimvale/background.jpg',
    backgroundPosition: 'center top',
    accentColor: '#d0b17a',
    accentRgb: '208, 177, 122',
    accentMutedRgb: '104, 80, 43',
    profile: {
      productName: 'Eldmar Brimvale',
      executableName: 'brimvale-launcher.exe',
      storageNamespace: 'EldmarBrimvale',
      artifactBaseName: 'eldmar-brimvale-launcher',
      iconPath: 'brand/eldmar-brimvale/icon.ico',
      legacyExecutableNames: [],
      configUrl: '',
      description: 'Launcher for the Brimvale realm.',
    },
  },
  {
    gameSlug: 'eldmar-quellmoor',
    displayName: 'Eldmar: Quellmoor',
    launcherName: 'Eldmar Quellmoor Launcher',
    headerLabel: 'QUELLMOOR',
    showHeaderLabel: true,
    logoPath: '/brand/eldmar-quellmoor/logo.svg',
    backgroundPath: '/brand/eldmar-quellmoor/background.jpg',
    backgroundPosition: 'center center',
    accentColor: '#7fb4c9',
    accentRgb: '127, 180, 201',
    accentMutedRgb: '44, 78, 92',
    profile: {
      productName: 'Eldmar Quellmoor',
      executableName: 'quellmoor-launcher.exe',
      storageNamespace: 'EldmarQuellmoor',
      artifactBaseName: 'eldmar-quellmoor-launcher',
      iconPath: 'brand/eldmar-quellmoor/icon.ico',
      legacyExecutableNames: [],
      configUrl: '',
      description: 'Launcher for Quellmoor, with the Classic and Interlude clients.',
    },
  },
];

export function defaultBrand(table: readonly BrandRow[] = BRANDS): BrandRow {
  const row = table.find((r) => r.gameSlug === DEFAULT_GAME_SLUG);
  if (!row) throw new Error(`Missing launcher brand profile for ${DEFAULT_GAME_SLUG}.`);
  return row;
}

export function brandFor(gameSlug: string | undefined, table: readonly BrandRow[] = BRANDS): BrandRow {
  return table.find((r) => r.gameSlug === gameSlug) ?? defaultBrand(table);
}
