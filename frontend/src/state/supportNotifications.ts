import { computed, signal } from '@preact/signals';
import type { LauncherBridge } from '../bridge/bridge';
import type { Ticket } from '../bridge/types';
import { normaliseTicket, rememberTicket, totalUnread } from './support';

const REFRESH_MS = 20_000;

// Keeps the support ticket list fresh in the background, counts unread replies for the
// header's badge and records what the player has read. Lives as long as the page; the
// inbox reads and writes tickets through it so both always show the same copy.
export function createSupportNotifications(bridge: LauncherBridge) {
  // Known tickets, newest update first.
  const items = signal<Ticket[]>([]);
  const unread = computed(() => totalUnread(items.value));
  const active = signal(false);
  // Per ticket id, the highest message id the player has read on this page.
  const readThrough = new Map<string, number>();
  // Per ticket id, the read mark being sent.
  const acknowledgements = new Map<string, Promise<Ticket>>();
  // The list refresh in flight, shared by every caller.
  let pending: Promise<Ticket[]> | null = null;
  let timer: ReturnType<typeof setInterval> | undefined;

  function remember(ticket: Ticket): Ticket {
    const next = rememberTicket(items.value, readThrough, ticket);
    items.value = next.items;
    return next.remembered;
  }

  // Lists the tickets; a refresh already in flight is shared. Fails when the call fails
  // or answers something that is not a list.
  function refresh(): Promise<Ticket[]> {
    if (pending) return pending;
    const run = (async () => {
      const raw = await bridge.listSupportTickets();
      if (!Array.isArray(raw)) throw new Error('ticket list expected');
      const tickets = raw.map(normaliseTicket).filter((t): t is Ticket => t !== null);
      return tickets.map(remember);
    })();
    pending = run;
    const clear = () => {
      if (pending === run) pending = null;
    };
    run.then(clear, clear);
    return run;
  }

  // Records that the player has read a ticket up to a message. One mark per ticket is
  // sent at a time; a mark already covered answers the known copy without a call.
  async function markRead(ticketId: string, messageId: number): Promise<Ticket> {
    for (let inFlight = acknowledgements.get(ticketId); inFlight; inFlight = acknowledgements.get(ticketId)) {
      await inFlight.catch(() => undefined);
    }
    const known = items.value.find((t) => t.report.id === ticketId);
    const through = readThrough.get(ticketId);
    if (known && through !== undefined && through >= messageId) return known;
    const send = (async () => {
      const ticket = normaliseTicket(await bridge.markSupportTicketRead(ticketId, messageId));
      if (!ticket) throw new Error('ticket expected');
      readThrough.set(ticketId, Math.max(readThrough.get(ticketId) ?? 0, messageId));
      return remember(ticket);
    })();
    acknowledgements.set(ticketId, send);
    try {
      return await send;
    } finally {
      acknowledgements.delete(ticketId);
    }
  }

  const visible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';
  const backgroundRefresh = () => {
    if (visible()) refresh().catch(() => undefined);
  };

  // Starts the background refresh once, when the launcher binds read marks at all.
  function start(): void {
    if (active.value || !bridge.offers('MarkSupportTicketRead')) return;
    active.value = true;
    backgroundRefresh();
    timer = setInterval(backgroundRefresh, REFRESH_MS);
    window.addEventListener('focus', backgroundRefresh);
    document.addEventListener('visibilitychange', backgroundRefresh);
  }

  function stop(): void {
    if (!active.value) return;
    active.value = false;
    clearInterval(timer);
    window.removeEventListener('focus', backgroundRefresh);
    document.removeEventListener('visibilitychange', backgroundRefresh);
  }

  const find = (ticketId: string) => items.value.find((t) => t.report.id === ticketId);

  return { items, unread, active, readThrough, acknowledgements, remember, refresh, markRead, start, stop, find };
}

export type SupportNotifications = ReturnType<typeof createSupportNotifications>;
