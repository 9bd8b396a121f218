import { useRef } from 'preact/hooks';
import { useStore } from '../context';
import { t } from '../../i18n';
import { Dialog } from '../Dialog/Dialog';
import { SupportInbox } from '../SupportInbox/SupportInbox';
import './SupportDialog.css';

// The support dialog: its scrolling body holds the support inbox.
export function SupportDialog() {
  const store = useStore();
  const body = useRef<HTMLDivElement>(null);
  return (
    <Dialog title={t('support.title')} closeLabel={t('support.close')} testId="support-dialog" onClose={() => (store.supportOpen.value = false)}>
      <div class="support-body" ref={body}>
        <SupportInbox bridge={store.bridge} notifications={store.supportNotifications} state={store.state.value} scrollArea={body} />
      </div>
    </Dialog>
  );
}
