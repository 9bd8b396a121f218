import { signal } from '@preact/signals';
import { TEXTS } from './texts';

export type Language = 'es-LATAM' | 'pt-BR' | 'en-US';

// Menu order.
export const LANGUAGES: ReadonlyArray<{ code: Language; label: string }> = [
  { code: 'es-LATAM', label: 'ESPAÑOL (LATAM)' },
  { code: 'pt-BR', label: 'PORTUGUÊS' },
  { code: 'en-US', label: 'ENGLISH' },
];

export const DEFAULT_LANGUAGE: Language = 'es-LATAM';
const COLUMN: Record<Language, number> = { 'es-LATAM': 0, 'pt-BR': 1, 'en-US': 2 };

export type Table = Record<string, ReadonlyArray<string | undefined>>;

// Any stored value other than the three known codes means the default language.
export function parseLanguage(raw: unknown): Language {
  return raw === 'pt-BR' || raw === 'en-US' || raw === 'es-LATAM' ? raw : DEFAULT_LANGUAGE;
}

// Looks a key up in the given language, then in the default language, and shows the
// key itself when neither has it. `{count}` is replaced by the given number.
export function translate(language: Language, key: string, count?: number, table: Table = TEXTS): string {
  const row = table[key];
  let text = row?.[COLUMN[language]] ?? row?.[COLUMN[DEFAULT_LANGUAGE]] ?? key;
  if (count !== undefined) text = text.split('{count}').join(String(count));
  return text;
}

export const language = signal<Language>(DEFAULT_LANGUAGE);

// The document's language follows the interface, for screen readers and hyphenation.
const DOCUMENT_LANG: Record<Language, string> = { 'es-LATAM': 'es-419', 'pt-BR': 'pt-BR', 'en-US': 'en-US' };
language.subscribe((code) => {
  if (typeof document !== 'undefined') document.documentElement.lang = DOCUMENT_LANG[code];
});

// Reading language.value here makes every component that calls t() re-render when the
// language changes.
export function t(key: string, count?: number): string {
  return translate(language.value, key, count);
}

export const DEFAULT_GAME_SLUG = 'eldmar-toskar';
const DEFAULT_STORAGE_KEY = 'toskar-launcher-language';

export function languageStorageKey(gameSlug?: string): string {
  if (!gameSlug || gameSlug === DEFAULT_GAME_SLUG) return DEFAULT_STORAGE_KEY;
  return `${gameSlug}-launcher-language`;
}

let storageKey = DEFAULT_STORAGE_KEY;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// Switches the storage key (once the game is known) and loads the language kept there.
export function loadLanguage(gameSlug?: string): void {
  storageKey = languageStorageKey(gameSlug);
  language.value = parseLanguage(storage()?.getItem(storageKey));
}

export function chooseLanguage(code: Language): void {
  language.value = code;
  try {
    storage()?.setItem(storageKey, code);
  } catch {
    // A full or disabled storage only loses the choice for the next start.
  }
}
