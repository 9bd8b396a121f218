// The scripted stand-in for the launcher window's host object. It runs inside the page
// (passed to addInitScript), so it must not refer to anything outside itself.

export interface Reply {
  result?: unknown;
  error?: string;
  delayMs?: number;
  // Keep the call open until the test releases it with window.__release(method, reply).
  hold?: boolean;
}

// Per method, the replies in order; the last one repeats.
export type Script = Record<string, Reply[]>;

export interface RecordedCall {
  method: string;
  args: unknown[];
}

export function installFakeHost(script: Script): void {
  const w = window as unknown as Record<string, unknown>;
  const calls: RecordedCall[] = [];
  const listeners: Record<string, Array<(p: unknown) => void>> = {};
  const held: Record<string, Array<{ resolve: (v: unknown) => void; reject: (e: Error) => void }>> = {};
  w.__calls = calls;
  w.__emit = (event: string, payload: unknown) => (listeners[event] ?? []).slice().forEach((h) => h(payload));
  w.__release = (method: string, reply: Reply) => {
    const waiting = held[method]?.shift();
    if (!waiting) throw new Error(`no held call of ${method}`);
    if (reply.error !== undefined) waiting.reject(new Error(reply.error));
    else waiting.resolve(structuredClone(reply.result));
  };
  w.launcherHost = {
    call(method: string, args: unknown[]) {
      calls.push({ method, args });
      const replies = script[method];
      if (!replies || replies.length === 0) return Promise.reject(new Error(`unscripted ${method}`));
      const reply = replies.length > 1 ? replies.shift()! : replies[0];
      if (reply.hold) {
        return new Promise((resolve, reject) => (held[method] ??= []).push({ resolve, reject }));
      }
      return new Promise((resolve, reject) =>
        setTimeout(() => (reply.error !== undefined ? reject(new Error(reply.error)) : resolve(structuredClone(reply.result))), reply.delayMs ?? 0),
      );
    },
    on(event: string, handler: (p: unknown) => void) {
      (listeners[event] ??= []).push(handler);
      return () => {
        listeners[event] = (listeners[event] ?? []).filter((h) => h !== handler);
      };
    },
    // A method is bound when the script answers it.
    has: (method: string) => method in script,
    minimise: () => calls.push({ method: '#minimise', args: [] }),
    quit: () => calls.push({ method: '#quit', args: [] }),
    openURL: (url: string) => calls.push({ method: '#openURL', args: [url] }),
    startDrag: () => calls.push({ method: '#startDrag', args: [] }),
  };
}
