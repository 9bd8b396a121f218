import type { JSX } from 'preact';

// The page's named elements are plain containers styled as blocks.
type Block = JSX.HTMLAttributes<HTMLElement>;

declare module 'preact' {
  namespace JSX {
    interface IntrinsicElements {
      'app-root': Block;
      'app-background-effect': Block;
      'app-client-edition-selector': Block;
      'app-social-icon': Block & { network?: string };
      'launcher-support-inbox': Block;
    }
  }
}
