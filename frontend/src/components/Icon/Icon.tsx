import './Icon.css';

// A glyph of the Material Symbols icon font, named by its ligature.
export function Icon({ name, class: cls }: { name: string; class?: string }) {
  return (
    <span class={`icon${cls ? ` ${cls}` : ''}`} aria-hidden="true">
      {name}
    </span>
  );
}
