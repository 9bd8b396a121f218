import { expect, it } from 'vitest';
import { openableURL } from './links';

it('opens only absolute http and https addresses', () => {
  const cases: Array<[unknown, string | null]> = [
    ['https://example.com/a', 'https://example.com/a'],
    ['  http://example.com  ', 'http://example.com'],
    ['HTTPS://EXAMPLE.COM', 'HTTPS://EXAMPLE.COM'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['ftp://example.com', null],
    ['example.com', null],
    ['/relative', null],
    ['just words', null],
    ['', null],
    ['   ', null],
    [undefined, null],
    [42, null],
  ];
  for (const [raw, want] of cases) expect(openableURL(raw), String(raw)).toBe(want);
});
