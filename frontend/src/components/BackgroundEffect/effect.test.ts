import { describe, expect, it } from 'vitest';
import { adaptQuality, canvasScale, initialQuality } from './controller';
import { hash01, particleCount } from './particles';
import { shadeLightning } from './lightningField';

it('caps the canvas at 1.5 device pixels and 1440 pixels across', () => {
  expect(canvasScale(2880, 2)).toBe(0.5);
  expect(canvasScale(1280, 2)).toBe(1.125);
  expect(canvasScale(800, 2)).toBe(1.5);
  expect(canvasScale(800, undefined)).toBe(1);
  expect(canvasScale(800, 1)).toBe(1);
});

it('scales the particle count with the canvas', () => {
  expect(particleCount(1280, 640)).toBe(96);
  expect(particleCount(10, 10)).toBe(45);
  expect(particleCount(4000, 4000)).toBe(150);
});

it('hashes integers into 0..1 with 32-bit arithmetic', () => {
  const values = Array.from({ length: 1000 }, (_, i) => hash01(i));
  for (const v of values) {
    expect(v).toBeGreaterThanOrEqual(0);
    expect(v).toBeLessThan(1);
  }
  expect(hash01(3)).toBe(hash01(3));
  expect(new Set(values).size).toBe(1000);
});

it('draws less while frames come late, and never below a quarter scale at 10 frames a second', () => {
  let q = initialQuality(true);
  expect(q.scale).toBe(0.3);
  // On-time frames and a single late one change nothing.
  for (const interval of [80, 80, 400, 80]) q = adaptQuality(q, interval);
  expect(q.scale).toBe(0.3);
  // Frames that keep coming late step the resolution down, then the frame rate.
  for (let i = 0; i < 4; i++) q = adaptQuality(q, 300);
  expect(q.scale).toBeCloseTo(0.25);
  for (let i = 0; i < 40; i++) q = adaptQuality(q, 300);
  expect(q.scale).toBe(0.25);
  expect(q.frameMs).toBeCloseTo(1000 / 10);
  expect(initialQuality(false)).toEqual({ scale: 1, frameMs: 1000 / 30, slow: 0 });
});

describe('the lightning computed on the CPU', () => {
  const width = 160;
  const height = 90;
  const colour: [number, number, number] = [0.82, 0.69, 0.48];
  const secondary: [number, number, number] = [1, 0.96, 0.84];

  it('reports every column it lit, and only those, whatever the phase', () => {
    // A frame replaces only the columns lit in it or in the frame before: a lit pixel outside the
    // reported band would stay on screen as a trail.
    for (const phase of [0, 0.21, 0.5, 0.77, 0.999]) {
      const out = new Uint8ClampedArray(width * height * 4).fill(7);
      const lit = shadeLightning(out, width, height, phase, colour, secondary);
      expect(lit.to).toBeGreaterThan(lit.from);
      const columns = new Set<number>();
      for (let i = 0; i < width * height; i++) if (out[4 * i + 3] !== 0) columns.add(i % width);
      expect(Math.min(...columns)).toBe(lit.from);
      expect(Math.max(...columns) + 1).toBe(lit.to);
      // Every pixel was written: a transparent one is all zeros, not left over.
      for (let i = 0; i < width * height; i++) if (out[4 * i + 3] === 0) expect(out[4 * i]).toBe(0);
    }
  });
});
