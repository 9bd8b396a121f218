import { useStore } from '../context';
import { t } from '../../i18n';
import { Icon } from '../Icon/Icon';
import './Header.css';

function SupportButton() {
  const store = useStore();
  const unread = store.supportUnread.value;
  const badge = unread > 99 ? '99+' : String(unread);
  const unreadText = unread > 0 ? t('ticket.unreadCount', unread) : '';
  const label = unread > 0 ? `${t('nav.support')} ${unreadText}` : t('nav.support');
  return (
    <span class="nav__support">
      <button
        type="button"
        class={`nav__link${unread > 0 ? ' nav__link--glow' : ''}`}
        title={label}
        aria-label={label}
        onClick={() => (store.supportOpen.value = true)}
      >
        {t('nav.support')}
      </button>
      {unread > 0 && (
        <span class="nav__badge" aria-hidden="true">
          {badge}
        </span>
      )}
      <span class="visually-hidden" aria-live="polite">
        {unreadText}
      </span>
    </span>
  );
}

export function Header() {
  const store = useStore();
  const brand = store.brand.value;
  const runtime = store.runtimeBranding.value;
  const links = store.state.value.socialLinks;
  const logo = runtime.logoPath || brand.logoPath;

  // The whole strip moves the window; its buttons do not.
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('button, a, input, select')) return;
    store.bridge.startDrag();
  };

  return (
    <header class="header" data-drag-region onMouseDown={onMouseDown}>
      <div class="header__brand">
        <img class="header__logo" src={logo} alt={brand.displayName} draggable={false} />
        {brand.showHeaderLabel && (
          <>
            <span class="header__divider" aria-hidden="true" />
            <span class="header__label">{brand.headerLabel}</span>
          </>
        )}
      </div>
      <nav class="header__nav">
        {links.website && (
          <button type="button" class="nav__link" onClick={() => store.bridge.openExternal(links.website)}>
            {t('nav.website')}
          </button>
        )}
        {links.forum && (
          <button type="button" class="nav__link" onClick={() => store.bridge.openExternal(links.forum)}>
            {t('nav.forum')}
          </button>
        )}
        <SupportButton />
      </nav>
      <div class="header__window">
        <button type="button" class="window-button" aria-label="Minimize" title="Minimize" onClick={() => store.bridge.minimise()}>
          <Icon name="remove" />
        </button>
        <button type="button" class="window-button window-button--close" aria-label="Close" title="Close" onClick={() => store.bridge.quit()}>
          <Icon name="close" />
        </button>
      </div>
    </header>
  );
}
