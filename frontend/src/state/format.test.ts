import { expect, it } from 'vitest';
import { formatBytes, formatRate } from './format';

it('formats byte counts over B, KB, MB and GB', () => {
  const cases: Array<[number, string]> = [
    [0, ''],
    [-5, ''],
    [NaN, ''],
    [Infinity, ''],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 ** 2, '5.0 MB'],
    [3.25 * 1024 ** 3, '3.3 GB'],
    [1024 ** 4, '1024.0 GB'],
  ];
  for (const [value, want] of cases) expect(formatBytes(value), String(value)).toBe(want);
  expect(formatRate(2048)).toBe('2.0 KB/s');
  expect(formatRate(0)).toBe('');
});
