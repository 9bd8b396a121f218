import type { LauncherState, Ticket, TicketInput } from './types';

// The support inbox's demonstration: two requests, one answered, and a support team
// that answers every reply live a few seconds later while the request is open.

const ANSWER_DELAY_MS = 4000;

function hoursAgo(h: number): string {
  return new Date(Date.now() - h * 3_600_000).toISOString();
}

function demoTickets(): Array<{ ticket: Ticket; lastSeen: number }> {
  return [
    {
      lastSeen: 1,
      ticket: {
        report: {
          id: '7f3c2a91-5d4e-4b8a-9c61-0e2f4d8a7b10',
          subject: 'The client stops at 87% while verifying',
          category: 'installation',
          description: 'Every time I press VERIFY the progress stops at 87% and never moves again.',
          status: 'waiting_player',
          clientKey: '',
          createdAt: hoursAgo(30),
          updatedAt: hoursAgo(2),
        },
        messages: [
          { id: 1, role: 'player', body: 'It happens on both of my drives.', createdAt: hoursAgo(29) },
          { id: 2, role: 'support', body: 'Thanks for the report. Could you tell us which antivirus you use?\nSome of them hold the archive files while they scan them.', createdAt: hoursAgo(2) },
        ],
      },
    },
    {
      lastSeen: 1,
      ticket: {
        report: {
          id: 'c41b9e07-2a6f-4f13-8d25-93aa61e0f5c2',
          subject: 'Cannot log in after changing my password',
          category: 'account',
          description: 'The game says the password is wrong, but it works on the website.',
          status: 'resolved',
          clientKey: '',
          createdAt: hoursAgo(120),
          updatedAt: hoursAgo(96),
        },
        messages: [{ id: 1, role: 'support', body: 'Your account was unlocked. Please try again.', createdAt: hoursAgo(96) }],
      },
    },
  ];
}

export function createDemoSupport(emit: (event: string, payload: unknown) => void) {
  const entries = demoTickets();
  let watch: { key: string; id: string } | null = null;

  const withUnread = (e: { ticket: Ticket; lastSeen: number }): Ticket => {
    const count = e.ticket.messages.filter((m) => m.role === 'support' && m.id > e.lastSeen).length;
    return structuredClone({ ...e.ticket, unreadCount: count, unread: count > 0 });
  };
  const find = (id: unknown) => {
    const e = entries.find((x) => x.ticket.report.id === id);
    if (!e) throw new Error('support_unavailable');
    return e;
  };
  const add = (e: { ticket: Ticket; lastSeen: number }, role: string, body: string) => {
    const t = e.ticket;
    const now = new Date().toISOString();
    t.messages.push({ id: t.messages.reduce((m, x) => Math.max(m, x.id), 0) + 1, role, body, createdAt: now });
    t.report.updatedAt = now;
    t.report.status = role === 'support' ? 'waiting_player' : 'in_progress';
  };
  const answerLater = (e: { ticket: Ticket; lastSeen: number }) => {
    setTimeout(() => {
      add(e, 'support', 'We are looking into it and will write again shortly.');
      if (watch?.id === e.ticket.report.id) emit('support-ticket-live', { watchKey: watch.key, ticketId: watch.id, ticket: withUnread(e) });
    }, ANSWER_DELAY_MS);
  };

  return {
    ListSupportTickets: () => entries.map(withUnread),
    ReadSupportTicket: (id: unknown) => withUnread(find(id)),
    CreateSupportTicket: (state: unknown, input: unknown) => {
      const i = input as TicketInput;
      const now = new Date().toISOString();
      const e = {
        lastSeen: 0,
        ticket: {
          report: {
            id: crypto.randomUUID(),
            subject: i.subject.trim(),
            category: i.category,
            description: i.message,
            status: 'new',
            clientKey: (state as LauncherState)?.clientKey ?? '',
            createdAt: now,
            updatedAt: now,
          },
          messages: [],
        },
      };
      entries.push(e);
      answerLater(e);
      return withUnread(e);
    },
    ReplySupportTicket: (id: unknown, body: unknown) => {
      const e = find(id);
      add(e, 'player', String(body));
      answerLater(e);
      return withUnread(e);
    },
    MarkSupportTicketRead: (id: unknown, messageId: unknown) => {
      const e = find(id);
      const highest = e.ticket.messages.reduce((m, x) => Math.max(m, x.id), 0);
      e.lastSeen = Math.max(e.lastSeen, Math.min(Number(messageId) || 0, highest));
      return withUnread(e);
    },
    WatchSupportTicket: (id: unknown, key: unknown) => {
      find(id);
      watch = { key: String(key), id: String(id) };
      const current = watch;
      emit('support-ticket-live', { watchKey: current.key, ticketId: current.id, state: 'connecting' });
      setTimeout(() => {
        if (watch === current) emit('support-ticket-live', { watchKey: current.key, ticketId: current.id, state: 'live' });
      }, 600);
      return null;
    },
    StopSupportTicketWatch: (key: unknown) => {
      if (watch?.key === key) watch = null;
      return null;
    },
  };
}
