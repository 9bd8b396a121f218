import path from 'node:path';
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
// motion is preferred unless options.motion, so screenshots are stable.
export async function openPage(
  env: Env,
  script: Script | null,
  options: { storage?: Record<string, string>; motion?: boolean } = {},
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
  // Two animation frames let the last DOM change reach the screen.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(env.screenshots, `${name}.png`) });
}
