import { useStore } from '../context';
import { t } from '../../i18n';
import './EditionSelector.css';

export function EditionSelector() {
  const store = useStore();
  const s = store.state.value;
  const editions = s.clientEditions ?? [];
  const locked = store.editionLocked.value;
  return (
    <app-client-edition-selector role="group" aria-label={t('edition.label')}>
      {editions.map((edition) => {
        const selected = edition.key === s.clientKey;
        return (
          <button
            type="button"
            key={edition.key}
            class={`edition${selected ? ' edition--selected' : ''}`}
            aria-pressed={selected}
            disabled={locked || !edition.available}
            onClick={() => void store.selectEdition(edition.key)}
          >
            <span class="edition__name">{edition.name}</span>
            {!edition.available && <span class="edition__note">{t('edition.unavailable')}</span>}
          </button>
        );
      })}
    </app-client-edition-selector>
  );
}
