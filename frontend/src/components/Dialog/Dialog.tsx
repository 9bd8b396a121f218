import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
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

// The frame shared by the three dialogs: a dimmed backdrop and a centred panel.
export function Dialog({ title, closeLabel, onClose, testId, children }: Props) {
  const panel = useRef<HTMLElement>(null);

  // Keyboard focus moves into the dialog and returns where it was on close.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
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
