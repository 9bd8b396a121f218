import { signal } from '@preact/signals';
import { createSupportNotifications } from '../supportNotifications';
import type { CoreStore } from './core';

// Player support: the support dialog, and the notification service that keeps the ticket list
// and the count of unread replies while the page lives.
export function createSupportStore(core: CoreStore) {
  const supportOpen = signal(false);
  const supportNotifications = createSupportNotifications(core.bridge);

  return {
    supportOpen,
    supportNotifications,
    supportUnread: supportNotifications.unread,
    // Once the launcher has initialised.
    startSupportNotifications: () => supportNotifications.start(),
    dispose: () => supportNotifications.stop(),
  };
}

export type SupportStore = ReturnType<typeof createSupportStore>;
