import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { PollSeries } from './poll';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('tells a late tick that its series was replaced', async () => {
  const seen: Array<() => boolean> = [];
  const poll = new PollSeries(100, (current) => {
    seen.push(current);
  });
  poll.start();
  await vi.advanceTimersByTimeAsync(100);
  expect(seen).toHaveLength(1);
  expect(seen[0]()).toBe(true);

  poll.start(); // a restart ends the first series
  expect(seen[0]()).toBe(false);
  await vi.advanceTimersByTimeAsync(100);
  expect(seen).toHaveLength(2);
  expect(seen[1]()).toBe(true);

  poll.stop();
  expect(seen[1]()).toBe(false);
  await vi.advanceTimersByTimeAsync(1000);
  expect(seen).toHaveLength(2);
});
