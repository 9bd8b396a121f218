import { expect, it } from 'vitest';
import { topNews } from './news';

it('shows the three newest items, unparsable dates last, ties by priority', () => {
  const news = [
    { title: 'bad-1', date: 'soon', description: '', priority: 0 },
    { title: 'old', date: '2026-01-01', description: '', priority: 0 },
    { title: 'new-p2', date: '2026-03-01', description: '', priority: 2 },
    { title: 'bad-2', date: '', description: '', priority: 0 },
    { title: 'new-p1', date: '2026-03-01', description: '', priority: 1 },
  ];
  expect(topNews(news).map((n) => n.title)).toEqual(['new-p1', 'new-p2', 'old']);
  expect(news[0].title).toBe('bad-1');
  expect(topNews(news.slice(0, 1)).map((n) => n.title)).toEqual(['bad-1']);
});
