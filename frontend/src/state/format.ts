const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

// "512 B", "1.5 KB", ...; GB is the largest unit. Nothing known (≤ 0 or not a
// number) gives an empty text.
export function formatBytes(value: number): string {
  if (!Number.isFinite(value) || value <= 0) return '';
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${unit === 0 ? value.toFixed(0) : value.toFixed(1)} ${UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number): string {
  const text = formatBytes(bytesPerSecond);
  return text === '' ? '' : `${text}/s`;
}
