import type { JSX } from 'preact';

// 16 by 16 glyphs of the four networks shown in the footer, drawn for this launcher.
const GLYPHS: Record<string, JSX.Element> = {
  facebook: (
    <>
      <rect x="1.5" y="1.5" width="13" height="13" rx="3" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M10.6 5.2H9.5c-.7 0-1 .4-1 1v1.4h2l-.3 2H8.5v4.9H6.6V9.6H5.2v-2h1.4V6c0-1.7 1-2.6 2.5-2.6h1.5z" fill="currentColor" />
    </>
  ),
  instagram: (
    <>
      <rect x="1.5" y="1.5" width="13" height="13" rx="3.8" fill="none" stroke="currentColor" stroke-width="1.3" />
      <circle cx="8" cy="8" r="3" fill="none" stroke="currentColor" stroke-width="1.3" />
      <circle cx="11.9" cy="4.1" r="0.9" fill="currentColor" />
    </>
  ),
  whatsapp: (
    <>
      <path d="M8 1.6a6.3 6.3 0 0 0-5.4 9.6L1.8 14.4l3.3-.8A6.3 6.3 0 1 0 8 1.6z" fill="none" stroke="currentColor" stroke-width="1.3" stroke-linejoin="round" />
      <path d="M5.9 4.9c.2 0 .4 0 .5.3l.6 1.3c.1.2 0 .4-.1.5l-.4.5c.4.9 1.2 1.7 2.1 2.1l.5-.5c.1-.1.3-.2.5-.1l1.3.6c.2.1.3.3.3.5 0 .8-.8 1.4-1.5 1.4-2.3-.2-4.6-2.5-4.8-4.8 0-.8.6-1.6 1-1.8z" fill="currentColor" />
    </>
  ),
  youtube: (
    <>
      <rect x="1" y="3.2" width="14" height="9.6" rx="2.8" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M6.6 5.7v4.6L10.6 8z" fill="currentColor" />
    </>
  ),
};

export function SocialIcon({ network }: { network: string }) {
  const glyph = GLYPHS[network];
  return (
    <app-social-icon network={network} aria-hidden="true">
      {glyph && (
        <svg width="16" height="16" viewBox="0 0 16 16" focusable="false">
          {glyph}
        </svg>
      )}
    </app-social-icon>
  );
}
