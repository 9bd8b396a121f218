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
}

declare global {
  interface Window {
    launcherHost?: LauncherHost;
  }
}

export {};
