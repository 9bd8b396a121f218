// The object the launcher window injects before the page's scripts run.
export interface LauncherHost {
  call(method: string, args: unknown[]): Promise<unknown>;
  on(event: string, handler: (payload: unknown) => void): () => void;
  minimise(): void;
  quit(): void;
  openURL(url: string): void;
  startDrag(): void;
  // Whether a method is bound; a host without it binds every method of the table.
  has?(method: string): boolean;
  // The methods of the calls still running (the launcher window keeps them across a reload of the
  // page), and the outcome of one of them. Hosts without calls of their own leave them out.
  running?(): Promise<string[]>;
  // 'software' when WebGL and painting run on the CPU: effects draw less then.
  readonly rendering?: 'gpu' | 'software';
  // Milliseconds without input before a CPU-drawn effect rests; only test hosts set it.
  readonly effectRestMs?: number;
  follow?(method: string): Promise<unknown>;
}

declare global {
  interface Window {
    launcherHost?: LauncherHost;
  }
}

export {};
