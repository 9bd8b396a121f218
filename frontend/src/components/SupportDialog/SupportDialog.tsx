import { useStore } from '../context';
import { t } from '../../i18n';
import { Dialog } from '../Dialog/Dialog';
import './SupportDialog.css';

// The support dialog's frame; the inbox inside it is filled by the support views.
export function SupportDialog() {
  const store = useStore();
  return (
    <Dialog title={t('support.title')} closeLabel={t('support.close')} testId="support-dialog" onClose={() => (store.supportOpen.value = false)}>
      <div class="support-body">
        <launcher-support-inbox />
      </div>
    </Dialog>
  );
}
