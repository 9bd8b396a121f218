import { describe, expect, it } from 'vitest';
import type { Ticket } from '../bridge/types';
import { draftIsValid, formatTicketTime, normaliseTicket, rememberTicket, totalUnread, unreadCountOf } from './support';

function ticket(id: string, updatedAt: string, messages: Array<[number, string]> = [], extra: Partial<Ticket> = {}): Ticket {
  return {
    report: { id, subject: `Subject ${id}`, category: 'other', description: 'd', status: 'new', clientKey: 'k', createdAt: updatedAt, updatedAt },
    messages: messages.map(([mid, role]) => ({ id: mid, role, body: `m${mid}`, createdAt: updatedAt })),
    ...extra,
  };
}

describe('remembering tickets', () => {
  it('keeps one copy per id, newest update first, with the newer copy winning', () => {
    let items: Ticket[] = [];
    const none = new Map<string, number>();
    for (const t of [ticket('a', '2026-12-01T10:00:00Z'), ticket('b', '2026-12-03T10:00:00Z'), ticket('c', '2026-12-02T10:00:00Z')]) {
      items = rememberTicket(items, none, t).items;
    }
    expect(items.map((t) => t.report.id)).toEqual(['b', 'c', 'a']);

    // A fresher copy of a moves it to the top; an older copy (fewer messages) of b is
    // answered with the known one and changes nothing.
    const b = ticket('b', '2026-12-03T10:00:00Z', [[1, 'support'], [2, 'support']], { unreadCount: 2 });
    items = rememberTicket(items, none, b).items;
    items = rememberTicket(items, none, ticket('a', '2026-12-04T09:00:00Z', [[1, 'player']])).items;
    const stale = rememberTicket(items, none, ticket('b', '2026-12-05T00:00:00Z', [[1, 'support']], { unreadCount: 1 }));
    expect(stale.remembered.messages.length).toBe(2);
    expect(stale.items.map((t) => t.report.id)).toEqual(['a', 'b', 'c']);
    expect(totalUnread(stale.items)).toBe(2);

    // As many messages and a later update time wins; an earlier one does not.
    const later = rememberTicket(stale.items, none, ticket('b', '2026-12-06T00:00:00Z', [[1, 'support'], [2, 'support']]));
    expect(later.items[0].report.updatedAt).toBe('2026-12-06T00:00:00Z');
    const earlier = rememberTicket(later.items, none, ticket('b', '2026-12-01T00:00:00Z', [[1, 'support'], [2, 'support']]));
    expect(earlier.remembered.report.updatedAt).toBe('2026-12-06T00:00:00Z');
  });

  it('caps unread counts at support replies above what was read on this page', () => {
    const read = new Map([['a', 12]]);
    const cases: Array<[string, Ticket, number]> = [
      ['reported 3, replies 10-12 read', ticket('a', 't', [[10, 'support'], [11, 'support'], [12, 'support']], { unreadCount: 3, unread: true }), 0],
      ['one reply above the mark', ticket('a', 't', [[12, 'support'], [13, 'support'], [14, 'player']], { unreadCount: 3 }), 1],
      ['the service counts fewer', ticket('a', 't', [[13, 'support'], [14, 'support']], { unreadCount: 1 }), 1],
    ];
    for (const [what, t, want] of cases) {
      const { remembered } = rememberTicket([], read, t);
      expect([what, remembered.unreadCount, remembered.unread]).toEqual([what, want, want > 0]);
    }
    // Without a mark the service's count stands; a flag alone counts one.
    expect(rememberTicket([], read, ticket('b', 't', [[1, 'support']], { unreadCount: 5 })).remembered.unreadCount).toBe(5);
    expect(unreadCountOf(ticket('c', 't', [], { unread: true }))).toBe(1);
    expect(unreadCountOf(ticket('c', 't'))).toBe(0);
  });
});

describe('reading tickets from the launcher', () => {
  it('refuses what is not a ticket and fills in what may be left out', () => {
    for (const bad of [null, 'x', {}, { report: null }, { report: { id: '' } }, { report: { id: 7 } }]) expect(normaliseTicket(bad)).toBeNull();
    const t = normaliseTicket({ report: { id: 'abc', subject: 'S', status: 5 }, messages: null, unreadCount: 2.7 });
    expect(t).toEqual({
      report: { id: 'abc', subject: 'S', category: '', description: '', status: '', clientKey: '', createdAt: '', updatedAt: '' },
      messages: [],
      unreadCount: 2,
    });
    const m = normaliseTicket({ report: { id: 'a' }, messages: [{ id: 1, role: 'support', body: 'x' }, { id: 'two' }, null] });
    expect(m?.messages.map((x) => x.id)).toEqual([1]);
  });
});

describe('the new-request form', () => {
  it('needs a subject and message of 3 characters and a plausible address', () => {
    const base = { subject: 'Crash', category: 'other', email: '', message: 'It crashes.' };
    const cases: Array<[string, Partial<typeof base>, boolean]> = [
      ['empty e-mail', {}, true],
      ['blank e-mail', { email: '   ' }, true],
      ['an address', { email: 'p@example.com' }, true],
      ['address with blanks around', { email: ' p@example.com ' }, true],
      ['blank inside the address', { email: 'p q@example.com' }, false],
      ['two at signs', { email: 'p@q@example.com' }, false],
      ['no dot after the at sign', { email: 'p@example' }, false],
      ['display name form', { email: 'P <p@example.com>' }, false],
      ['two letters and blanks', { subject: '  Hi   ' }, false],
      ['three letters and blanks', { subject: '  Hey ' }, true],
      ['short message', { message: ' ok ' }, false],
    ];
    for (const [what, change, want] of cases) expect([what, draftIsValid({ ...base, ...change })]).toEqual([what, want]);
  });
});

it('shows times as M/d/yy, h:mm AM in local time, and anything else as it came', () => {
  const local = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).toISOString();
  expect(formatTicketTime(local(2026, 12, 17, 15, 5))).toBe('12/17/26, 3:05 PM');
  expect(formatTicketTime(local(2027, 1, 2, 0, 30))).toBe('1/2/27, 12:30 AM');
  expect(formatTicketTime(local(2027, 1, 2, 12, 0))).toBe('1/2/27, 12:00 PM');
  expect(formatTicketTime('soon')).toBe('soon');
  expect(formatTicketTime('')).toBe('');
});
