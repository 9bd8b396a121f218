import { beforeEach, describe, expect, it } from 'vitest';
import { chooseLanguage, language, languageStorageKey, loadLanguage, parseLanguage, t, translate } from '.';
import { TEXTS } from './texts';

describe('texts', () => {
  it('falls back to es-LATAM, then to the key', () => {
    const table = { only: ['uno', undefined, undefined] as const };
    expect(translate('en-US', 'only', undefined, table)).toBe('uno');
    expect(translate('pt-BR', 'missing', undefined, table)).toBe('missing');
    expect(translate('en-US', 'play')).toBe('PLAY');
    expect(translate('pt-BR', 'play')).toBe('JOGAR');
  });

  it('replaces {count}', () => {
    expect(translate('es-LATAM', 'ticket.unreadCount', 3)).toBe('Mensajes sin leer: 3');
  });

  it('has all three languages for every key', () => {
    for (const [key, row] of Object.entries(TEXTS)) {
      expect(row.length, key).toBe(3);
      for (const text of row) expect(text, key).not.toBe('');
    }
  });
});

describe('language storage', () => {
  beforeEach(() => localStorage.clear());

  it('treats unknown stored values as es-LATAM', () => {
    expect(parseLanguage('fr-FR')).toBe('es-LATAM');
    expect(parseLanguage(null)).toBe('es-LATAM');
    expect(parseLanguage('pt-BR')).toBe('pt-BR');
  });

  it('keys the stored language by game', () => {
    expect(languageStorageKey(undefined)).toBe('toskar-launcher-language');
    expect(languageStorageKey('eldmar-toskar')).toBe('toskar-launcher-language');
    expect(languageStorageKey('eldmar-brimvale')).toBe('eldmar-brimvale-launcher-language');
  });

  it('writes the choice under the current game key and reads it back', () => {
    localStorage.setItem('eldmar-brimvale-launcher-language', 'xx');
    loadLanguage('eldmar-brimvale');
    expect(language.value).toBe('es-LATAM');
    chooseLanguage('en-US');
    expect(localStorage.getItem('eldmar-brimvale-launcher-language')).toBe('en-US');
    expect(t('download')).toBe('DOWNLOAD');
    loadLanguage('eldmar-toskar');
    expect(language.value).toBe('es-LATAM');
    loadLanguage('eldmar-brimvale');
    expect(language.value).toBe('en-US');
  });
});
