import type { LauncherState } from '../../bridge/types';
import { t } from '../../i18n';
import { EMAIL_MAX, MESSAGE_MAX, SUBJECT_MAX, TICKET_CATEGORIES } from '../../state/support';
import type { SupportInbox } from '../../state/supportInbox';

const value = (e: Event) => (e.currentTarget as HTMLInputElement).value;

export function TicketForm({ inbox, state }: { inbox: SupportInbox; state: LauncherState }) {
  const draft = inbox.draft.value;
  const busy = inbox.busy.value;
  const client = `${state.clientManifest?.version || '—'} ${state.clientKey ?? ''}`.trim();
  return (
    <form
      class="ticket-form"
      data-testid="ticket-form"
      noValidate
      onSubmit={(e) => {
        e.preventDefault();
        void inbox.submitDraft();
      }}
    >
      <label class="ticket-form__field">
        <span class="ticket-form__label">{t('ticket.subject')}</span>
        <input
          class="ticket-form__input"
          type="text"
          data-testid="ticket-subject"
          maxLength={SUBJECT_MAX}
          required
          value={draft.subject}
          onInput={(e) => inbox.editDraft({ subject: value(e) })}
        />
      </label>
      <div class="ticket-form__pair">
        <label class="ticket-form__field">
          <span class="ticket-form__label">{t('ticket.category')}</span>
          <select class="ticket-form__input" data-testid="ticket-category" value={draft.category} onChange={(e) => inbox.editDraft({ category: value(e) })}>
            {TICKET_CATEGORIES.map((c) => (
              <option key={c} value={c}>
                {t(`ticket.category.${c}`)}
              </option>
            ))}
          </select>
        </label>
        <label class="ticket-form__field">
          <span class="ticket-form__label">{t('ticket.email')}</span>
          <input
            class="ticket-form__input"
            type="email"
            data-testid="ticket-email"
            maxLength={EMAIL_MAX}
            autocomplete="email"
            value={draft.email}
            onInput={(e) => inbox.editDraft({ email: value(e) })}
          />
        </label>
      </div>
      <label class="ticket-form__field">
        <span class="ticket-form__label">{t('ticket.message')}</span>
        <textarea
          class="ticket-form__input ticket-form__area"
          data-testid="ticket-message"
          rows={5}
          maxLength={MESSAGE_MAX}
          required
          value={draft.message}
          onInput={(e) => inbox.editDraft({ message: value(e) })}
        />
      </label>
      <p class="inbox__hint">{t('ticket.diagnostics')}</p>
      <dl class="ticket-form__facts">
        <div class="ticket-form__fact">
          <dt>{t('ticket.launcher')}</dt>
          <dd data-testid="ticket-fact-launcher">{state.launcherVersion}</dd>
        </div>
        <div class="ticket-form__fact">
          <dt>{t('ticket.client')}</dt>
          <dd data-testid="ticket-fact-client">{client}</dd>
        </div>
      </dl>
      <button type="submit" class="inbox__button inbox__button--primary ticket-form__send" data-testid="ticket-create" disabled={busy}>
        {t('ticket.create')}
      </button>
    </form>
  );
}
