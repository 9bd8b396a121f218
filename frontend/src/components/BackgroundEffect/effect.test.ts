import { expect, it } from 'vitest';
import { canvasScale } from './controller';
import { hash01, particleCount } from './particles';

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
