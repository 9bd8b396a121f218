import type { NewsItem } from '../bridge/types';

function dateValue(raw: unknown): number {
  const ms = typeof raw === 'string' ? Date.parse(raw) : NaN;
  return Number.isNaN(ms) ? -Infinity : ms;
}

// Newest first (an unreadable date counts as the oldest), equal dates by priority
// ascending; the panel shows the first three.
export function topNews(news: readonly NewsItem[], count = 3): NewsItem[] {
  return [...news]
    .sort((a, b) => {
      const da = dateValue(a.date);
      const db = dateValue(b.date);
      if (da !== db) return da < db ? 1 : -1;
      return (Number(a.priority) || 0) - (Number(b.priority) || 0);
    })
    .slice(0, count);
}
