import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, expect, it } from 'vitest';
import { LauncherBridge } from '../../bridge/bridge';
import type { LauncherHost } from '../../bridge/host';
import { createLauncherStore } from '../../state/store';
import { StoreContext } from '../context';
import { Header } from './Header';

const host: LauncherHost = {
  call: async () => ({}),
  on: () => () => {},
  minimise: () => {},
  quit: () => {},
  openURL: () => {},
  startDrag: () => {},
};

const ticket = (id: string, unreadCount: number) => ({
  report: { id, subject: 's', category: 'other', description: 'd', status: 'new', clientKey: '', createdAt: '', updatedAt: id },
  messages: [],
  unreadCount,
});

let root: HTMLElement | undefined;
afterEach(() => {
  if (root) render(null, root);
  root?.remove();
});

it('shows the unread support count as a badge, tooltip and live text', async () => {
  const store = createLauncherStore(new LauncherBridge(host));
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => {
    render(
      <StoreContext.Provider value={store}>
        <Header />
      </StoreContext.Provider>,
      root!,
    );
  });
  expect(root.querySelector('.nav__badge')).toBeNull();
  expect(root.textContent).not.toContain('WEB SITE');

  await act(() => {
    store.supportNotifications.remember(ticket('a', 100));
    store.supportNotifications.remember(ticket('b', 20));
    store.state.value = { ...store.state.value, socialLinks: { website: 'https://example.com' } };
  });
  expect(root.querySelector('.nav__badge')?.textContent).toBe('99+');
  const support = root.querySelector('.nav__support button')!;
  expect(support.getAttribute('aria-label')).toBe('SOPORTE Mensajes sin leer: 120');
  expect(support.getAttribute('title')).toBe('SOPORTE Mensajes sin leer: 120');
  expect(root.querySelector('[aria-live]')?.textContent).toBe('Mensajes sin leer: 120');
  expect(root.textContent).toContain('WEB SITE');

  await act(() => {
    store.supportNotifications.remember(ticket('a', 0));
    store.supportNotifications.remember(ticket('b', 3));
  });
  expect(root.querySelector('.nav__badge')?.textContent).toBe('3');
});
