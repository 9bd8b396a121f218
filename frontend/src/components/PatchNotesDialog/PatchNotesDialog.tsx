import { useStore } from '../context';
import { t } from '../../i18n';
import { Dialog } from '../Dialog/Dialog';
import './PatchNotesDialog.css';

export function PatchNotesDialog() {
  const store = useStore();
  const notes = store.state.value.clientManifest.patchNotes ?? '';
  return (
    <Dialog title={t('patchNotes.title')} closeLabel={t('common.close')} testId="patch-notes-dialog" onClose={() => (store.patchNotesOpen.value = false)}>
      <div class={`patch-notes${notes ? '' : ' patch-notes--empty'}`}>{notes || t('patchNotes.empty')}</div>
    </Dialog>
  );
}
