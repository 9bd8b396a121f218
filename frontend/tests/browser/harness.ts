import path from 'node:path';
import zlib from 'node:zlib';
import { chromium, type Browser, type Page } from 'playwright-core';
import { installFakeHost, type RecordedCall, type Script } from './fake-host.js';

export interface Env {
  browser: Browser;
  baseURL: string;
  screenshots: string;
}

export class Check {
  failures: string[] = [];
  equal(actual: unknown, expected: unknown, what: string): void {
    if (JSON.stringify(actual) !== JSON.stringify(expected)) {
      this.failures.push(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
    }
  }
  ok(cond: boolean, what: string): void {
    if (!cond) this.failures.push(what);
  }
}

export async function launchBrowser(): Promise<{ browser: Browser; cleanup: () => Promise<void> }> {
  // Playwright gives every launch its own fresh, temporary profile.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    timeout: 20_000,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    browser,
    cleanup: async () => {
      await browser.close().catch(() => {});
    },
  };
}

// Opens the page with the scripted host (none: the page's demonstration data). Reduced
// motion is preferred unless options.motion, so screenshots are stable; options.software makes the
// host report rendering on the CPU, options.effectRestMs shortens the effect's idle time.
export async function openPage(
  env: Env,
  script: Script | null,
  options: { storage?: Record<string, string>; motion?: boolean; software?: boolean; effectRestMs?: number } = {},
): Promise<Page> {
  const context = await env.browser.newContext({
    viewport: { width: 1280, height: 720 },
    reducedMotion: options.motion ? 'no-preference' : 'reduce',
  });
  if (options.storage) {
    await context.addInitScript((entries: Record<string, string>) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  if (script) await context.addInitScript(installFakeHost, script);
  // The window's host says so when WebKit draws on the CPU.
  if (script && options.software) {
    await context.addInitScript(() => {
      (window as unknown as { launcherHost: { rendering?: string } }).launcherHost.rendering = 'software';
    });
  }
  if (script && options.effectRestMs) {
    await context.addInitScript((ms: number) => {
      (window as unknown as { launcherHost: { effectRestMs?: number } }).launcherHost.effectRestMs = ms;
    }, options.effectRestMs);
  }
  // Nothing may leave the machine: anything not served by the local page server fails.
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(env.baseURL)) return route.continue();
    return route.abort();
  });
  const page = await context.newPage();
  page.setDefaultTimeout(5_000);
  await page.goto(env.baseURL);
  return page;
}

export const text = (page: Page, testId: string) => page.getByTestId(testId).innerText();

export async function calls(page: Page): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as unknown as { __calls: RecordedCall[] }).__calls);
}

export async function waitForCall(page: Page, method: string, count = 1): Promise<RecordedCall[]> {
  await page.waitForFunction(
    ([m, n]) => (window as unknown as { __calls: RecordedCall[] }).__calls.filter((c) => c.method === m).length >= (n as number),
    [method, count] as const,
  );
  return (await calls(page)).filter((c) => c.method === method);
}

export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (window as unknown as { __emit: (e: string, p: unknown) => void }).__emit(e as string, p), [event, payload] as const);
}

export async function release(page: Page, method: string, reply: { result?: unknown; error?: string }): Promise<void> {
  await page.evaluate(([m, r]) => (window as unknown as { __release: (m: string, r: unknown) => void }).__release(m as string, r), [method, reply] as const);
}

export async function waitForText(page: Page, testId: string, expected: string): Promise<void> {
  await page.waitForFunction(
    ([id, want]) => document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() === want,
    [testId, expected] as const,
  ).catch(() => {});
}

export async function screenshot(env: Env, page: Page, name: string): Promise<void> {
  // Two animation frames let the last DOM change reach the screen; transitions and animations with
  // an end (a filling bar, a fading dialog) finish before the picture.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => Number.isFinite(Number(a.effect?.getComputedTiming().endTime)))
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(env.screenshots, `${name}.png`) });
}

// The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the browser's screenshots are).
export function decodePNG(png: Buffer): { width: number; height: number; rgb: (i: number) => [number, number, number] } {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0) throw new Error('unsupported PNG');
      channels = body[9] === 6 ? 4 : body[9] === 2 ? 3 : 0;
      if (!channels) throw new Error('unsupported PNG colour type');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][filter] ?? 0;
      out[y * stride + x] = (v + pred) & 0xff;
    }
  }
  return { width, height, rgb: (i) => [out[i * channels], out[i * channels + 1], out[i * channels + 2]] };
}

const luminance = ([r, g, b]: [number, number, number]) => {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};

// The contrast ratio of a text element as it shows on screen: its background is the most common
// colour in its box, its text the pixels farthest from that (the 99th percentile, past the
// antialiased edges). Filters, opacity and overlays count, as they would for a reader.
export async function contrast(page: Page, selector: string): Promise<number> {
  const shot = decodePNG(await page.locator(selector).first().screenshot({ animations: 'disabled' }));
  const count = shot.width * shot.height;
  const buckets = new Map<number, number>();
  const lums: number[] = [];
  for (let i = 0; i < count; i++) {
    const l = luminance(shot.rgb(i));
    lums.push(l);
    const key = Math.round(l * 1000);
    buckets.set(key, (buckets.get(key) ?? 0) + 1);
  }
  const background = [...buckets.entries()].sort((x, y) => y[1] - x[1])[0][0] / 1000;
  const distances = lums.map((l) => Math.abs(l - background)).sort((x, y) => x - y);
  const far = distances[Math.floor(distances.length * 0.99)];
  const text = lums.find((l) => Math.abs(l - background) >= far) ?? background;
  const [hi, lo] = text > background ? [text, background] : [background, text];
  return (hi + 0.05) / (lo + 0.05);
}
