import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Icon } from '../Icon/Icon';
import { Ornaments } from '../Ornaments/Ornaments';
import './Dialog.css';

interface Props {
  title: string;
  closeLabel: string;
  onClose: () => void;
  testId: string;
  children: ComponentChildren;
}

const FOCUSABLE = 'button:not(:disabled), input:not(:disabled), select:not(:disabled), textarea:not(:disabled), a[href], [tabindex]:not([tabindex="-1"])';

// Tab and Shift+Tab cycle through the dialog's own controls; the page behind it is
// out of reach while it is open.
function keepFocusInside(panel: HTMLElement, e: KeyboardEvent): void {
  const items = Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE));
  if (items.length === 0) return;
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && panel.contains(active);
  if (!inside || (e.shiftKey && (active === first || active === panel)) || (!e.shiftKey && active === last)) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

// The frame shared by the three dialogs: a dimmed backdrop and a centred panel.
export function Dialog({ title, closeLabel, onClose, testId, children }: Props) {
  const panel = useRef<HTMLElement>(null);

  // Keyboard focus moves into the dialog and returns where it was on close. Both effects run before
  // the dialog is first painted, so a key pressed as soon as it shows already lands inside it.
  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => previous?.focus?.();
  }, []);

  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
      if (e.key === 'Tab' && panel.current) keepFocusInside(panel.current, e);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  return (
    <div class="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section class="dialog" role="dialog" aria-modal="true" aria-label={title} data-testid={testId} tabIndex={-1} ref={panel}>
        <Ornaments />
        <header class="dialog__top">
          <h2 class="dialog__title">{title}</h2>
          <button type="button" class="dialog__close" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <Icon name="close" />
          </button>
        </header>
        <div class="dialog__body">{children}</div>
      </section>
    </div>
  );
}
