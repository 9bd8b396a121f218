import { useStore } from '../context';
import { LanguageMenu } from '../LanguageMenu/LanguageMenu';
import { SocialIcon } from '../SocialIcon/SocialIcon';
import type { SocialLinks } from '../../bridge/types';
import './StatusBar.css';

const FOOTER_LINKS: ReadonlyArray<{ key: keyof SocialLinks; label: string }> = [
  { key: 'facebook', label: 'FACEBOOK' },
  { key: 'instagram', label: 'INSTAGRAM' },
  { key: 'whatsapp', label: 'WHATSAPP' },
  { key: 'youtube', label: 'YOUTUBE' },
];

export function StatusBar() {
  const store = useStore();
  const s = store.state.value;
  return (
    <footer class="status-bar">
      <div class="status-bar__social">
        {FOOTER_LINKS.filter((l) => !!s.socialLinks[l.key]).map((l) => (
          <button type="button" key={l.key} class="social-link" data-network={l.key} onClick={() => store.bridge.openExternal(s.socialLinks[l.key])}>
            <SocialIcon network={l.key} />
            <span>{l.label}</span>
          </button>
        ))}
      </div>
      <div class="status-bar__version" data-testid="version">
        Launcher {s.launcherVersion}
      </div>
      <div class="status-bar__language">
        <LanguageMenu />
      </div>
    </footer>
  );
}
