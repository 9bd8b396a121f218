import './Icon.css';
import chevronRight from '@material-symbols/svg-300/outlined/chevron_right.svg?raw';
import close from '@material-symbols/svg-300/outlined/close.svg?raw';
import historyEdu from '@material-symbols/svg-300/outlined/history_edu.svg?raw';
import expandLess from '@material-symbols/svg-300/outlined/keyboard_arrow_up.svg?raw';
import expandMore from '@material-symbols/svg-300/outlined/keyboard_arrow_down.svg?raw';
import language from '@material-symbols/svg-300/outlined/language.svg?raw';
import personAdd from '@material-symbols/svg-300/outlined/person_add.svg?raw';
import remove from '@material-symbols/svg-300/outlined/remove.svg?raw';
import settings from '@material-symbols/svg-300/outlined/settings.svg?raw';

// The outlined symbols (weight 300, 24 px optical size) the page shows, drawn inline: they come
// with the script, so an icon is on screen from the first frame, with no icon font to load, decode
// and keep in memory for nine glyphs.
const SOURCES = {
  chevron_right: chevronRight,
  close,
  expand_less: expandLess,
  expand_more: expandMore,
  history_edu: historyEdu,
  language,
  person_add: personAdd,
  remove,
  settings,
};

export type IconName = keyof typeof SOURCES;

// Every symbol is drawn on the same 960-unit square, its top edge at y = -960.
const PATHS = Object.fromEntries(
  Object.entries(SOURCES).map(([name, svg]) => [name, [...svg.matchAll(/ d="([^"]+)"/g)].map((m) => m[1])]),
) as Record<IconName, string[]>;

export function Icon({ name, class: cls }: { name: IconName; class?: string }) {
  return (
    <svg class={`icon${cls ? ` ${cls}` : ''}`} viewBox="0 -960 960 960" aria-hidden="true" focusable="false">
      {PATHS[name].map((d) => (
        <path d={d} fill="currentColor" />
      ))}
    </svg>
  );
}
