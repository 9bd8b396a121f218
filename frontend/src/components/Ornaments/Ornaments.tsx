import './Ornaments.css';

// The four ornamental corners drawn on every panel.
export function Ornaments() {
  return (
    <>
      <span class="ornament ornament--tl" aria-hidden="true" />
      <span class="ornament ornament--tr" aria-hidden="true" />
      <span class="ornament ornament--bl" aria-hidden="true" />
      <span class="ornament ornament--br" aria-hidden="true" />
    </>
  );
}
