import { useEffect, useLayoutEffect, useMemo, useRef, type MutableRef } from 'preact/hooks';
import type { LauncherState } from '../../bridge/types';
import { t } from '../../i18n';
import { createSupportInbox } from '../../state/supportInbox';
import type { SupportNotifications } from '../../state/supportNotifications';
import type { LauncherBridge } from '../../bridge/bridge';
import { TicketList } from './TicketList';
import { TicketForm } from './TicketForm';
import { TicketView } from './TicketView';
import './SupportInbox.css';

interface Props {
  bridge: LauncherBridge;
  notifications: SupportNotifications;
  state: LauncherState;
  // The dialog's scrolling body, which holds the inbox.
  scrollArea: MutableRef<HTMLElement | null>;
}

// How close to the end of the conversation counts as reading it, in pixels.
const FOLLOW_DISTANCE = 80;

// The support inbox: the player's requests, a new request, one conversation. It lives
// while the support dialog is open; answers still in flight when it closes are dropped.
export function SupportInbox({ bridge, notifications, state, scrollArea }: Props) {
  // The state is read when a request is sent, so the latest one always goes out.
  const current = useRef(state);
  current.current = state;
  const inbox = useMemo(() => createSupportInbox(bridge, notifications, () => current.current), [bridge, notifications]);

  useEffect(() => {
    inbox.attach({
      nearBottom() {
        const area = scrollArea.current;
        return !!area && area.scrollHeight - area.scrollTop - area.clientHeight <= FOLLOW_DISTANCE;
      },
    });
    inbox.open();
    return () => {
      inbox.attach(null);
      inbox.dispose();
    };
  }, [inbox]);

  const busy = inbox.busy.value;
  const open = inbox.selected.value;
  const creating = inbox.creating.value;
  const error = inbox.error.value;
  const screen = creating ? 'form' : open ? `ticket:${open.report.id}` : 'list';
  const element = useRef<HTMLElement>(null);

  // The control that was pressed to move between list, form and ticket is gone with the
  // screen it was on: keyboard focus goes back to the dialog, so Tab continues inside it.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (active && active !== document.body && active.isConnected) return;
    element.current?.closest<HTMLElement>('[role="dialog"]')?.focus();
  }, [screen]);

  return (
    <launcher-support-inbox data-testid="support-inbox" ref={element}>
      <div class="inbox__toolbar">
        {open || creating ? (
          <button type="button" class="inbox__button inbox__button--back" data-testid="ticket-back" disabled={busy} onClick={inbox.goBack}>
            {`← ${t('ticket.back')}`}
          </button>
        ) : (
          <h3 class="inbox__heading">{t('ticket.inbox')}</h3>
        )}
        <div class="inbox__actions">
          <button type="button" class="inbox__button" data-testid="ticket-refresh" disabled={busy} onClick={() => void inbox.refresh()}>
            {t('ticket.refresh')}
          </button>
          {!creating && (
            <button type="button" class="inbox__button inbox__button--primary" data-testid="ticket-new" disabled={busy} onClick={inbox.showForm}>
              {t('ticket.new')}
            </button>
          )}
        </div>
      </div>
      {error && (
        <p class="inbox__error" role="alert" data-testid="ticket-error">
          {t(error)}
        </p>
      )}
      {busy && (
        <p class="inbox__loading" data-testid="ticket-loading">
          {t('ticket.loading')}
        </p>
      )}
      {creating ? (
        <TicketForm inbox={inbox} state={state} />
      ) : open ? (
        <TicketView inbox={inbox} ticket={open} scrollArea={scrollArea} />
      ) : (
        <TicketList inbox={inbox} />
      )}
    </launcher-support-inbox>
  );
}
