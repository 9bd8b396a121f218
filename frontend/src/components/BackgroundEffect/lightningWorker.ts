// Computes lightning frames for the page off its main thread (see lightningCpu.ts).
import { shadeLightning } from './lightningField';
import type { FrameRequest, FrameResult } from './lightningCpu';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<FrameRequest>) => void) | null;
  postMessage(message: FrameResult, transfer: Transferable[]): void;
};

scope.onmessage = (e) => {
  const { width, height, phase, colour, secondary, pixels } = e.data;
  const lit = shadeLightning(new Uint8ClampedArray(pixels), width, height, phase, colour, secondary);
  scope.postMessage({ width, height, pixels, from: lit.from, to: lit.to }, [pixels]);
};
