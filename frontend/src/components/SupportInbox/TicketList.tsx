import { t } from '../../i18n';
import { formatTicketTime, shortId, unreadCountOf } from '../../state/support';
import type { SupportInbox } from '../../state/supportInbox';

export function TicketList({ inbox }: { inbox: SupportInbox }) {
  const items = inbox.items.value;
  const busy = inbox.busy.value;
  return (
    <div class="inbox__list" data-testid="ticket-list">
      {items.length === 0 ? (
        <p class="inbox__empty" data-testid="ticket-empty">
          {t('ticket.empty')}
        </p>
      ) : (
        items.map((ticket) => {
          const r = ticket.report;
          const unread = unreadCountOf(ticket);
          const unreadText = t('ticket.unreadCount', unread);
          return (
            <button
              type="button"
              key={r.id}
              class="ticket-row"
              data-testid="ticket-row"
              data-ticket={r.id}
              disabled={busy}
              onClick={() => void inbox.openTicket(ticket)}
            >
              <span class="ticket-row__text">
                <span class="ticket-row__subject">{r.subject}</span>
                <span class="ticket-row__meta">{`#${shortId(r.id)} · ${formatTicketTime(r.updatedAt)}`}</span>
              </span>
              <span class="ticket-row__status">{t(`ticket.status.${r.status}`)}</span>
              {unread > 0 && (
                <span class="ticket-row__badge" data-testid="ticket-unread" title={unreadText} aria-label={unreadText} role="img">
                  {unread}
                </span>
              )}
            </button>
          );
        })
      )}
      <p class="inbox__hint" data-testid="ticket-access">
        {t('ticket.access')}
      </p>
    </div>
  );
}
