import { useStore } from '../context';
import { t } from '../../i18n';
import { mainButtonDisabled, mainButtonLabel, mainButtonSubtitle } from '../../state/view';
import './MainButton.css';

export function MainButton({ compact }: { compact: boolean }) {
  const store = useStore();
  const input = store.viewInput.value;
  const label = t(mainButtonLabel(input));
  const subtitle = mainButtonSubtitle(input, t);
  const disabled = mainButtonDisabled(input);
  // Long labels ("MANTENIMIENTO", "TENTAR NOVAMENTE") step down so they stay inside.
  const size = label.length > 13 ? ' main-button--long' : label.length > 10 ? ' main-button--medium' : '';
  return (
    <button
      type="button"
      class={`main-button${compact ? ' main-button--compact' : ''}${size}`}
      data-testid="main-button"
      disabled={disabled}
      onClick={() => void store.pressMainButton()}
    >
      <span class="main-button__label" data-testid="main-button-label">
        {label}
      </span>
      <span class="main-button__subtitle" data-testid="main-button-subtitle">
        {subtitle}
      </span>
    </button>
  );
}
