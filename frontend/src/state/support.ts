import type { Ticket, TicketInput, TicketMessage, TicketReport } from '../bridge/types';

// Rules of the support inbox that do not depend on the screen: reading tickets as they
// come from the launcher, their unread counts and age, the list's order and the checks
// of the new-request form.

export const TICKET_CATEGORIES = ['account', 'installation', 'update', 'launch', 'other'] as const;
export const CONNECTION_STATES = ['connecting', 'live', 'reconnecting', 'offline'] as const;
export type Connection = (typeof CONNECTION_STATES)[number];

export const SUBJECT_MAX = 160;
export const EMAIL_MAX = 254;
export const MESSAGE_MAX = 8000;

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

function normaliseMessage(raw: unknown): TicketMessage | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const m = raw as Record<string, unknown>;
  if (typeof m.id !== 'number' || !Number.isFinite(m.id)) return null;
  return { id: m.id, role: text(m.role), body: text(m.body), createdAt: text(m.createdAt) };
}

// A ticket as the page keeps it, or null for anything that is not one (no report or an
// empty id). An absent or null message list is empty; messages without a numeric id
// are dropped.
export function normaliseTicket(raw: unknown): Ticket | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const t = raw as Record<string, unknown>;
  const r = t.report as Record<string, unknown> | null | undefined;
  if (typeof r !== 'object' || r === null || typeof r.id !== 'string' || r.id === '') return null;
  const report: TicketReport = {
    id: r.id,
    subject: text(r.subject),
    category: text(r.category),
    description: text(r.description),
    status: text(r.status),
    clientKey: text(r.clientKey),
    createdAt: text(r.createdAt),
    updatedAt: text(r.updatedAt),
  };
  const messages = Array.isArray(t.messages) ? t.messages.map(normaliseMessage).filter((m): m is TicketMessage => m !== null) : [];
  const ticket: Ticket = { report, messages };
  if (typeof t.unread === 'boolean') ticket.unread = t.unread;
  if (typeof t.unreadCount === 'number' && Number.isFinite(t.unreadCount)) ticket.unreadCount = Math.max(0, Math.floor(t.unreadCount));
  if (t.unavailable === true) ticket.unavailable = true;
  return ticket;
}

export function unreadCountOf(ticket: Ticket): number {
  if (typeof ticket.unreadCount === 'number') return ticket.unreadCount;
  return ticket.unread ? 1 : 0;
}

export function lastMessageId(ticket: Ticket): number {
  return ticket.messages.reduce((max, m) => (m.id > max ? m.id : max), 0);
}

// Whether `known` is a newer copy of the same ticket than `incoming`: more messages, or
// as many and a later update time (times are compared as texts, as the service writes
// them in one format).
export function knownIsNewer(known: Ticket, incoming: Ticket): boolean {
  const a = lastMessageId(known);
  const b = lastMessageId(incoming);
  return a > b || (a === b && known.report.updatedAt > incoming.report.updatedAt);
}

// Caps a ticket's unread count at the support replies above what the player has read.
export function capUnread(ticket: Ticket, readThrough: number | undefined): Ticket {
  if (readThrough === undefined) return ticket;
  const above = ticket.messages.filter((m) => m.role === 'support' && m.id > readThrough).length;
  const count = Math.min(unreadCountOf(ticket), above);
  return { ...ticket, unreadCount: count, unread: count > 0 };
}

// Newest update first; the sort is stable, so a ticket put first stays ahead of others
// with the same time.
export function byUpdatedDesc(a: Ticket, b: Ticket): number {
  const x = a.report.updatedAt;
  const y = b.report.updatedAt;
  return x === y ? 0 : x > y ? -1 : 1;
}

// Adds a ticket to a list: a newer known copy wins, the read marks cap its unread count,
// and the list comes back in order with one copy per id.
export function rememberTicket(
  items: readonly Ticket[],
  readThrough: ReadonlyMap<string, number>,
  incoming: Ticket,
): { items: Ticket[]; remembered: Ticket } {
  const id = incoming.report.id;
  const known = items.find((t) => t.report.id === id);
  const chosen = known && knownIsNewer(known, incoming) ? known : incoming;
  const remembered = capUnread(chosen, readThrough.get(id));
  const next = [remembered, ...items.filter((t) => t.report.id !== id)].sort(byUpdatedDesc);
  return { items: next, remembered };
}

export const totalUnread = (items: readonly Ticket[]): number => items.reduce((sum, t) => sum + unreadCountOf(t), 0);

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// Whether the new-request form may be sent: a subject and a message of at least three
// characters once trimmed, and an e-mail address that is empty or looks like one.
export function draftIsValid(draft: TicketInput): boolean {
  if (draft.subject.trim().length < 3 || draft.message.trim().length < 3) return false;
  const email = draft.email.trim();
  return email === '' || EMAIL.test(email);
}

export const emptyDraft = (): TicketInput => ({ subject: '', category: 'other', email: '', message: '' });

// "M/d/yy, h:mm AM" in local time; a text that is no time is shown as it came.
export function formatTicketTime(raw: string): string {
  const d = new Date(raw);
  if (raw === '' || Number.isNaN(d.getTime())) return raw;
  const hour = d.getHours() % 12 === 0 ? 12 : d.getHours() % 12;
  const minutes = String(d.getMinutes()).padStart(2, '0');
  const year = String(d.getFullYear() % 100).padStart(2, '0');
  return `${d.getMonth() + 1}/${d.getDate()}/${year}, ${hour}:${minutes} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

export const shortId = (id: string): string => id.slice(0, 8);

// A random watch key: a UUID, 36 characters.
export function newWatchKey(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
