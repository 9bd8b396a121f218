import { useStore } from '../context';
import { t } from '../../i18n';
import { Icon, type IconName } from '../Icon/Icon';
import { Ornaments } from '../Ornaments/Ornaments';
import '../panel.css';
import './QuickLinks.css';

export function QuickLinks() {
  const store = useStore();
  const rows: { key: string; icon: IconName; run: () => void }[] = [
    { key: 'quick.account', icon: 'person_add', run: () => store.bridge.openExternal(store.state.value.socialLinks.account) },
    { key: 'quick.settings', icon: 'settings', run: () => store.setSettingsOpen(true) },
    { key: 'quick.patchNotes', icon: 'history_edu', run: () => (store.patchNotesOpen.value = true) },
  ];
  return (
    <section class="panel quick" aria-labelledby="quick-title">
      <Ornaments />
      <h2 class="panel__title" id="quick-title">
        {t('panel.quickLinks')}
      </h2>
      <div class="quick__list">
        {rows.map((row) => (
          <button type="button" key={row.key} class="quick__item" data-key={row.key} onClick={row.run}>
            <Icon name={row.icon} class="quick__icon" />
            <span class="quick__label">{t(row.key)}</span>
            <Icon name="chevron_right" class="quick__chevron" />
          </button>
        ))}
      </div>
    </section>
  );
}
