import type { BackgroundEffectSettings } from '../bridge/types';

export type EffectType = 'none' | 'lightning' | 'snow' | 'ashes';

export interface NormalisedEffect extends BackgroundEffectSettings {
  type: EffectType;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

// Same rules as the launcher's own normalisation: unknown types draw nothing, colours
// must be "#rrggbb" and are lower-cased.
export function normaliseEffect(raw: unknown): NormalisedEffect {
  const rec = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const type = rec.type === 'lightning' || rec.type === 'snow' || rec.type === 'ashes' ? rec.type : 'none';
  const colour = (v: unknown, fallback: string) => (typeof v === 'string' && COLOUR.test(v) ? v.toLowerCase() : fallback);
  return { type, color: colour(rec.color, '#4d6bff'), secondaryColor: colour(rec.secondaryColor, '#ffffff') };
}

// "#rrggbb" as three channels in 0..1.
export function colourChannels(hex: string): [number, number, number] {
  const n = (i: number) => parseInt(hex.slice(i, i + 2), 16) / 255;
  return [n(1), n(3), n(5)];
}
