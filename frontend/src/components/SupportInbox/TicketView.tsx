import { useLayoutEffect, useRef, type MutableRef } from 'preact/hooks';
import type { Ticket } from '../../bridge/types';
import { t } from '../../i18n';
import { formatTicketTime, MESSAGE_MAX, shortId } from '../../state/support';
import type { SupportInbox } from '../../state/supportInbox';

// Whether the element is wholly inside the scroll area's visible part, and drawn.
function whollyVisible(area: HTMLElement, el: HTMLElement): boolean {
  const box = el.getBoundingClientRect();
  const view = area.getBoundingClientRect();
  return box.height > 0 && box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5;
}

// After the inbox asked for a drawn ticket: follow the conversation to its end when
// asked, and mark the ticket read whenever its end is in sight of a player who is
// looking (focused window, visible document).
function useReadTracking(inbox: SupportInbox, scrollArea: MutableRef<HTMLElement | null>, marker: MutableRef<HTMLElement | null>) {
  const request = inbox.drawRequest.value;
  useLayoutEffect(() => {
    const area = scrollArea.current;
    const end = marker.current;
    if (!request || !area || !end || inbox.selected.peek()?.report.id !== request.ticketId) return;
    if (request.follow) area.scrollTop = area.scrollHeight;
    const check = () => {
      if (whollyVisible(area, end) && document.hasFocus() && document.visibilityState === 'visible') void inbox.markOpenRead();
    };
    check();
    const observer = typeof IntersectionObserver === 'function' ? new IntersectionObserver(check, { root: area, threshold: 1 }) : null;
    observer?.observe(end);
    area.addEventListener('scroll', check, { passive: true });
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    return () => {
      observer?.disconnect();
      area.removeEventListener('scroll', check);
      window.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
    };
  }, [request]);
}

function Message({ sender, time, body, support }: { sender: string; time: string; body: string; support: boolean }) {
  return (
    <article class={`ticket-message${support ? ' ticket-message--support' : ''}`} data-testid="ticket-message-entry">
      <header class="ticket-message__head">
        <span class="ticket-message__sender">{sender}</span>
        <span class="ticket-message__time">{formatTicketTime(time)}</span>
      </header>
      <p class="ticket-message__body">{body}</p>
    </article>
  );
}

export function TicketView({ inbox, ticket, scrollArea }: { inbox: SupportInbox; ticket: Ticket; scrollArea: MutableRef<HTMLElement | null> }) {
  const marker = useRef<HTMLDivElement>(null);
  useReadTracking(inbox, scrollArea, marker);
  const r = ticket.report;
  const busy = inbox.busy.value;
  const reply = inbox.reply.value;
  return (
    <div class="ticket" data-testid="ticket-view" data-ticket={r.id}>
      <div class="ticket__head">
        <div class="ticket__title">
          <span class="ticket__meta">{`#${shortId(r.id)} · ${t(`ticket.category.${r.category}`)}`}</span>
          <h4 class="ticket__subject">{r.subject}</h4>
          <span class="ticket__status" data-testid="ticket-status">
            {t(`ticket.status.${r.status}`)}
          </span>
        </div>
        <span class={`ticket__live ticket__live--${inbox.connection.value}`} data-testid="ticket-live">
          {t(`ticket.live.${inbox.connection.value}`)}
        </span>
      </div>
      {ticket.unavailable && (
        <p class="inbox__notice" data-testid="ticket-unavailable">
          {t('ticket.offline')}
        </p>
      )}
      <div class="ticket__conversation">
        <Message sender={t('ticket.player')} time={r.createdAt} body={r.description} support={false} />
        {/* Messages are only ever added at the end, and the service may repeat an id. */}
        {ticket.messages.map((m, i) => (
          <Message key={i} sender={m.role === 'player' ? t('ticket.player') : t('ticket.support')} time={m.createdAt} body={m.body} support={m.role === 'support'} />
        ))}
        <div class="ticket__end" ref={marker} aria-hidden="true" />
      </div>
      <form
        class="ticket__reply"
        onSubmit={(e) => {
          e.preventDefault();
          void inbox.sendReply();
        }}
      >
        <label class="ticket-form__field">
          <span class="ticket-form__label">{t('ticket.reply')}</span>
          <textarea
            class="ticket-form__input ticket-form__area"
            data-testid="ticket-reply"
            rows={3}
            maxLength={MESSAGE_MAX}
            value={reply}
            onInput={(e) => (inbox.reply.value = (e.currentTarget as HTMLTextAreaElement).value)}
          />
        </label>
        <button type="submit" class="inbox__button inbox__button--primary" data-testid="ticket-send" disabled={busy || reply.trim() === ''}>
          {t('ticket.send')}
        </button>
      </form>
    </div>
  );
}
