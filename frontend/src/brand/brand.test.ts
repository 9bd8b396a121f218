import { describe, expect, it } from 'vitest';
import { BRANDS, brandFor, defaultBrand } from './brands';
import { colourChannels, normaliseEffect } from './effect';

describe('brand table', () => {
  it('falls back to the default row for unknown games', () => {
    expect(brandFor('eldmar-nowhere').gameSlug).toBe('eldmar-toskar');
    expect(brandFor(undefined).gameSlug).toBe('eldmar-toskar');
    expect(brandFor('eldmar-brimvale')).toMatchObject({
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
    });
  });

  it('refuses a table without the default row', () => {
    expect(() => defaultBrand(BRANDS.filter((b) => b.gameSlug !== 'eldmar-toskar'))).toThrow(
      'Missing launcher brand profile for eldmar-toskar.',
    );
  });
});

describe('background effect settings', () => {
  it('normalises type and colours like the launcher', () => {
    expect(normaliseEffect({ type: 'Snow', color: '#ABCDEF', secondaryColor: 'red' })).toEqual({
      type: 'none', color: '#abcdef', secondaryColor: '#ffffff',
    });
    expect(normaliseEffect({ type: 'ashes', color: 'red', secondaryColor: '#00FF00' })).toEqual({
      type: 'ashes', color: '#4d6bff', secondaryColor: '#00ff00',
    });
    expect(normaliseEffect(undefined).type).toBe('none');
    expect(colourChannels('#ff8000')).toEqual([1, 128 / 255, 0]);
  });
});
