// External links are handed to the system browser only when they are plain web
// addresses; anything else (script:, file:, free text) is dropped silently.
export function openableURL(raw: unknown): string | null {
  if (typeof raw !== 'string') return null;
  const text = raw.trim();
  if (text === '') return null;
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    return null;
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return null;
  return text;
}
