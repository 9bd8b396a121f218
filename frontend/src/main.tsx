import { render } from 'preact';
import '@fontsource/cinzel/400.css';
import '@fontsource/cinzel/600.css';
import '@fontsource/cinzel/700.css';
import '@fontsource/cinzel/800.css';
import '@fontsource/work-sans/400.css';
import '@fontsource/work-sans/500.css';
import '@fontsource/work-sans/600.css';
import '@fontsource/work-sans/700.css';
import './styles.css';
import { LauncherBridge } from './bridge/bridge';
import { createLauncherStore } from './state/store';
import { AppRoot } from './components/AppRoot/AppRoot';

const mount = document.getElementById('app')!;
try {
  const store = createLauncherStore(LauncherBridge.fromWindow());
  render(<AppRoot store={store} />, mount);
} catch (err) {
  // Without a brand profile there is nothing sensible to show.
  mount.textContent = err instanceof Error ? err.message : String(err);
  mount.className = 'boot-error';
}
