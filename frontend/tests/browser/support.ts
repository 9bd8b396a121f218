import type { Page } from 'playwright-core';
import type { Case } from './cases.js';
import type { Check } from './harness.js';
import { calls, emit, openPage, release, screenshot, text, waitForCall, waitForText } from './harness.js';
import { clippedTexts } from './layout.js';
import { script, state } from './fixtures.js';

const LANGUAGE_KEY = 'eldmar-brimvale-launcher-language';
const A = '7f3c2a91-5d4e-4b8a-9c61-0e2f4d8a7b10';
const B = 'c41b9e07-2a6f-4f13-8d25-93aa61e0f5c2';

function ticket(id: string, over: { status?: string; category?: string; subject?: string; updatedAt?: string; unreadCount?: number; unavailable?: boolean } = {}, messages: Array<[number, string, string]> = []) {
  return {
    report: {
      id,
      subject: over.subject ?? 'The client stops at 87% while verifying the archives',
      category: over.category ?? 'installation',
      description: 'Every time I press VERIFY the progress stops at 87%.\nIt happens on both drives.',
      status: over.status ?? 'waiting_player',
      clientKey: 'classic',
      createdAt: '2026-12-15T14:05:00Z',
      updatedAt: over.updatedAt ?? '2026-12-16T09:30:00Z',
    },
    messages: messages.map(([mid, role, body]) => ({ id: mid, role, body, createdAt: '2026-12-16T09:30:00Z' })),
    unreadCount: over.unreadCount ?? 0,
    unread: (over.unreadCount ?? 0) > 0,
    ...(over.unavailable ? { unavailable: true } : {}),
  };
}

const CONVERSATION: Array<[number, string, string]> = [
  [1, 'player', 'I also tried another folder.'],
  [2, 'support', 'Thanks. Which antivirus do you use?\nSome of them hold the archive files while scanning.'],
  [3, 'support', 'Please also send us the newest log file.'],
];
const OPEN_A = ticket(A, { unreadCount: 2 }, CONVERSATION);
const RESOLVED_B = ticket(B, { status: 'resolved', category: 'account', subject: 'Cannot log in after changing my password', updatedAt: '2026-12-12T18:00:00Z' }, [
  [1, 'support', 'Your account was unlocked.'],
]);

// Support methods every inbox test binds; a test adds or overrides its own.
function supportScript(list: unknown[], extra: Record<string, unknown[]> = {}) {
  return script(state({ clientKey: 'classic' }), {
    ListSupportTickets: [{ result: list }],
    MarkSupportTicketRead: [{ result: { ...OPEN_A, unreadCount: 0, unread: false } }],
    WatchSupportTicket: [{ result: null }],
    StopSupportTicketWatch: [{ result: null }],
    ...(extra as Record<string, []>),
  });
}

async function openInbox(page: Page): Promise<void> {
  await waitForText(page, 'main-button-label', await page.getByTestId('main-button-label').innerText());
  await page.locator('.nav__support button').click();
  await page.getByTestId('support-inbox').waitFor();
}

async function noClipping(page: Page, check: Check, where: string): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  check.equal(await clippedTexts(page), [], `clipped texts, ${where}`);
}

const TEXTS = {
  'es-LATAM': {
    inbox: 'Mis consultas',
    empty: 'Todavía no tienes consultas en este equipo.',
    invalid: 'Completa un asunto y un mensaje de al menos 3 caracteres. Revisa también el correo.',
    error: 'No pudimos conectar con soporte. Comprueba tu conexión y vuelve a intentar. Tu borrador se conserva.',
    live: 'En vivo',
    status: 'Esperamos tu respuesta',
    unread: 'Mensajes sin leer: 2',
    back: '← Volver a mis consultas',
  },
  'pt-BR': {
    inbox: 'Minhas solicitações',
    empty: 'Você ainda não tem solicitações neste computador.',
    invalid: 'Preencha um assunto e mensagem com pelo menos 3 caracteres. Confira também o email.',
    error: 'Não foi possível conectar ao suporte. Verifique sua conexão e tente novamente. Seu rascunho foi mantido.',
    live: 'Ao vivo',
    status: 'Aguardamos sua resposta',
    unread: 'Mensagens não lidas: 2',
    back: '← Voltar às solicitações',
  },
  'en-US': {
    inbox: 'My requests',
    empty: 'You have no requests on this device yet.',
    invalid: 'Enter a subject and message of at least 3 characters. Check your email too.',
    error: 'Unable to connect to support. Check your connection and try again. Your draft is preserved.',
    live: 'Live',
    status: 'Waiting for your reply',
    unread: 'Unread messages: 2',
    back: '← Back to my requests',
  },
} as const;

export const SUPPORT_CASES: Case[] = [
  ...(['es-LATAM', 'pt-BR', 'en-US'] as const).map(
    (language): Case => ({
      name: `support inbox: every view in ${language}, whole and with its errors`,
      async run(env, check) {
        const want = TEXTS[language];
        const storage = { storage: { [LANGUAGE_KEY]: language } };

        // An empty inbox, the form, a refused form and a failed creation.
        const empty = await openPage(env, supportScript([], { CreateSupportTicket: [{ error: 'support_unavailable' }] }), storage);
        await openInbox(empty);
        await waitForText(empty, 'ticket-empty', want.empty);
        check.equal(await empty.locator('.inbox__heading').innerText(), want.inbox, `heading in ${language}`);
        await noClipping(empty, check, `empty list in ${language}`);
        await screenshot(env, empty, `20-support-empty-${language}`);

        await empty.getByTestId('ticket-new').click();
        check.equal(await text(empty, 'ticket-back'), want.back, `back button in ${language}`);
        check.equal(await empty.getByTestId('ticket-new').count(), 0, `no new-request button on the form in ${language}`);
        check.equal(await text(empty, 'ticket-fact-client'), '3.4.0 classic', `client fact in ${language}`);
        await empty.getByTestId('ticket-subject').fill('Hi  ');
        await empty.getByTestId('ticket-message').fill('The game closes at the loading screen.');
        await empty.getByTestId('ticket-create').click();
        await waitForText(empty, 'ticket-error', want.invalid);
        check.equal(await text(empty, 'ticket-error'), want.invalid, `refused form in ${language}`);
        check.equal((await calls(empty)).filter((c) => c.method === 'CreateSupportTicket').length, 0, `nothing sent for a refused form in ${language}`);
        await noClipping(empty, check, `form in ${language}`);
        await screenshot(env, empty, `21-support-form-invalid-${language}`);

        await empty.getByTestId('ticket-subject').fill('Hi there');
        await empty.getByTestId('ticket-category').selectOption('launch');
        await empty.getByTestId('ticket-create').click();
        await waitForText(empty, 'ticket-error', want.error);
        check.equal(await text(empty, 'ticket-error'), want.error, `failed creation in ${language}`);
        check.equal(await empty.getByTestId('ticket-subject').inputValue(), 'Hi there', `draft kept in ${language}`);
        check.equal(await empty.getByTestId('ticket-category').inputValue(), 'launch', `category kept in ${language}`);
        await noClipping(empty, check, `failed creation in ${language}`);
        await screenshot(env, empty, `22-support-form-error-${language}`);
        await empty.context().close();

        // Two requests, and one of them open with its conversation.
        const page = await openPage(env, supportScript([OPEN_A, RESOLVED_B], { ReadSupportTicket: [{ result: OPEN_A }] }), storage);
        await openInbox(page);
        await page.getByTestId('ticket-row').nth(1).waitFor();
        check.equal(await page.getByTestId('ticket-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-ticket'))), [A, B], `list order in ${language}`);
        check.equal(await page.getByTestId('ticket-unread').getAttribute('aria-label'), want.unread, `row badge in ${language}`);
        await noClipping(page, check, `list in ${language}`);
        await screenshot(env, page, `23-support-list-${language}`);

        await page.getByTestId('ticket-row').first().click();
        const [watched] = await waitForCall(page, 'WatchSupportTicket');
        await emit(page, 'support-ticket-live', { watchKey: watched.args[1], ticketId: A, state: 'live' });
        await waitForText(page, 'ticket-live', want.live);
        check.equal(await text(page, 'ticket-live'), want.live, `live status in ${language}`);
        check.equal(await text(page, 'ticket-status'), want.status, `status in ${language}`);
        check.equal(await page.getByTestId('ticket-message-entry').count(), 4, `opening message and replies in ${language}`);
        await noClipping(page, check, `conversation in ${language}`);
        await screenshot(env, page, `24-support-conversation-${language}`);
        await page.context().close();
      },
    }),
  ),
  {
    name: 'support inbox: reading clears the badge, live replies arrive, stale answers are dropped',
    async run(env, check) {
      const newer = { ...OPEN_A, messages: [...OPEN_A.messages, { id: 4, role: 'support', body: 'A new build is out, please try again.', createdAt: '2026-12-16T10:00:00Z' }], unreadCount: 1, unread: true };
      const page = await openPage(
        env,
        supportScript([OPEN_A, RESOLVED_B], {
          ReadSupportTicket: [{ hold: true }, { result: OPEN_A }],
          MarkSupportTicketRead: [{ result: { ...OPEN_A, unreadCount: 0, unread: false } }, { result: { ...newer, unreadCount: 0, unread: false } }],
        }),
      );
      await waitForText(page, 'main-button-label', 'JUGAR');
      await page.waitForSelector('.nav__badge');
      check.equal(await page.locator('.nav__badge').innerText(), '2', 'header badge from the background refresh');

      // An answer that arrives after the dialog was closed is dropped.
      await openInbox(page);
      await page.getByTestId('ticket-row').first().click();
      await waitForCall(page, 'ReadSupportTicket');
      check.ok(await page.getByTestId('ticket-back').isDisabled(), 'buttons disabled while reading');
      await page.keyboard.press('Escape');
      await release(page, 'ReadSupportTicket', { result: { ...OPEN_A, report: { ...OPEN_A.report, subject: 'stale' } } });
      await openInbox(page);
      await page.getByTestId('ticket-row').first().waitFor();
      check.equal(await page.getByTestId('ticket-view').count(), 0, 'the list is shown after the dropped answer');
      check.equal((await calls(page)).filter((c) => c.method === 'WatchSupportTicket').length, 0, 'no watch for the dropped answer');

      // Opening the ticket marks it read up to its last message.
      await page.getByTestId('ticket-row').first().click();
      const [watched] = await waitForCall(page, 'WatchSupportTicket');
      const marks = await waitForCall(page, 'MarkSupportTicketRead');
      check.equal(marks[0].args, [A, 3], 'read mark');
      await page.waitForSelector('.nav__badge', { state: 'detached' });
      check.equal(await page.locator('.nav__badge').count(), 0, 'badge gone after reading');

      // A live reply shows at once and is read while the player is at the end.
      await emit(page, 'support-ticket-live', { watchKey: 'someone-elses-key', ticketId: A, ticket: { ...newer, messages: [] } });
      await emit(page, 'support-ticket-live', { watchKey: watched.args[1], ticketId: A, ticket: newer });
      await page.getByText('A new build is out, please try again.').waitFor();
      const again = await waitForCall(page, 'MarkSupportTicketRead', 2);
      check.equal(again[1].args, [A, 4], 'read mark for the live reply');
      check.equal(await page.getByTestId('ticket-message-entry').count(), 5, 'live reply shown');
      const atEnd = await page.locator('.support-body').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2);
      check.ok(atEnd, 'the conversation follows the live reply');
      await screenshot(env, page, '25-support-live-reply');

      // Closing the dialog ends the watch.
      await page.keyboard.press('Escape');
      const stops = await waitForCall(page, 'StopSupportTicketWatch');
      check.equal(stops.at(-1)?.args, [watched.args[1]], 'watch stopped on close');
      await page.context().close();
    },
  },
  {
    name: 'support inbox: a new request is sent as typed, opened and watched',
    async run(env, check) {
      const created = ticket('0d9e8f7a-6b5c-4d3e-2f1a-0b9c8d7e6f5a', { status: 'new', category: 'launch', subject: 'Crash at start' });
      const page = await openPage(env, supportScript([], { CreateSupportTicket: [{ result: created, delayMs: 100 }], ReadSupportTicket: [{ result: created }] }));
      await openInbox(page);
      await page.getByTestId('ticket-new').click();
      await page.getByTestId('ticket-subject').fill(' Crash at start ');
      await page.getByTestId('ticket-category').selectOption('launch');
      await page.getByTestId('ticket-email').fill('player@example.com');
      await page.getByTestId('ticket-message').fill('The game closes\nat the loading screen.');
      await page.getByTestId('ticket-create').click();
      const [sent] = await waitForCall(page, 'CreateSupportTicket');
      check.equal(sent.args[1], { subject: ' Crash at start ', category: 'launch', email: 'player@example.com', message: 'The game closes\nat the loading screen.' }, 'draft as typed');
      check.equal((sent.args[0] as { clientKey?: string }).clientKey, 'classic', 'the page state goes along');
      await page.getByTestId('ticket-view').waitFor();
      check.equal(await text(page, 'ticket-live'), 'Conectando…', 'live view starts');
      check.equal((await waitForCall(page, 'WatchSupportTicket'))[0].args[0], created.report.id, 'watched ticket');
      await page.getByTestId('ticket-back').click();
      await page.getByTestId('ticket-new').click();
      check.equal(await page.getByTestId('ticket-subject').inputValue(), '', 'draft reset after sending');
      await page.context().close();
    },
  },
  {
    name: 'support inbox: odd values from the service stay inside their boxes',
    async run(env, check) {
      const odd = ticket(A, { status: 'escalated_to_the_second_line_of_support', category: 'billing_and_refunds', subject: 'x'.repeat(300), unreadCount: 1234 }, [
        [1, 'support', `${'y'.repeat(400)}\n\n${'word '.repeat(200)}`],
        [1, 'moderator', 'A repeated id from another role.'],
      ]);
      const page = await openPage(
        env,
        supportScript([odd], { ReadSupportTicket: [{ result: odd }], MarkSupportTicketRead: [{ result: { ...odd, unreadCount: 0, unread: false } }] }),
      );
      await openInbox(page);
      await page.getByTestId('ticket-row').waitFor();
      check.equal(await page.locator('.ticket-row__status').innerText(), 'ticket.status.escalated_to_the_second_line_of_support', 'status without a text');
      check.equal(await page.getByTestId('ticket-unread').innerText(), '1234', 'full count on the row');
      check.equal(await page.locator('.nav__badge').innerText(), '99+', 'header count');
      await noClipping(page, check, 'odd list');
      await page.getByTestId('ticket-row').click();
      await page.getByTestId('ticket-view').waitFor();
      check.equal(await page.getByTestId('ticket-message-entry').count(), 3, 'both messages with one id');
      check.equal(await page.locator('.ticket-message__sender').nth(2).innerText(), 'Equipo de soporte', 'other roles read as support');
      await emit(page, 'support-ticket-live', { watchKey: (await waitForCall(page, 'WatchSupportTicket'))[0].args[1], ticketId: A, state: 'a_state_nobody_knows_about_yet' });
      await page.waitForFunction(() => document.querySelector('[data-testid=ticket-live]')?.textContent?.includes('nobody'));
      await noClipping(page, check, 'odd ticket');
      await screenshot(env, page, '26-support-odd-values');
      await page.context().close();
    },
  },
  {
    name: 'support inbox: keyboard focus stays inside the dialog',
    async run(env, check) {
      const page = await openPage(env, supportScript([OPEN_A]));
      await openInbox(page);
      // Moving to the form from the keyboard: the pressed button goes away, focus stays in.
      await page.getByTestId('ticket-new').focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('ticket-form').waitFor();
      check.ok(await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]')), 'focus kept in the dialog after the screen changed');
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press(i < 10 ? 'Tab' : 'Shift+Tab');
        const inside = await page.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
        check.ok(inside, `focus left the dialog after ${i + 1} presses`);
      }
      await page.keyboard.press('Escape');
      check.equal(await page.getByTestId('support-dialog').count(), 0, 'Escape closes the dialog');
      await page.context().close();
    },
  },
  {
    name: 'support inbox: demonstration data without a host',
    async run(env, check) {
      const page = await openPage(env, null);
      await openInbox(page);
      await page.getByTestId('ticket-row').nth(1).waitFor();
      check.equal(await page.getByTestId('ticket-row').count(), 2, 'demonstration tickets');
      check.equal(await page.locator('.nav__badge').innerText(), '1', 'demonstration unread badge');
      await page.context().close();
    },
  },
];
