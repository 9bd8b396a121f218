import { signal } from '@preact/signals';
import type { CoreStore } from './core';

// Player support: the support dialog and the count of unread replies. The inbox and its
// notification service plug in here.
export function createSupportStore(_core: CoreStore) {
  const supportOpen = signal(false);
  // Unread support replies; counted by the support notification service.
  const supportUnread = signal(0);

  // Starts the support notifications once the launcher has initialised; until the service exists
  // there is nothing to count.
  function startSupportNotifications(): void {}

  return {
    supportOpen,
    supportUnread,
    startSupportNotifications,
    dispose: () => {},
  };
}

export type SupportStore = ReturnType<typeof createSupportStore>;
