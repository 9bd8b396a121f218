import { lightningPhase, shadeLightning } from './lightningField';
import type { EffectRenderer } from './renderer';

type Channels = [number, number, number];

export interface FrameRequest {
  width: number;
  height: number;
  phase: number;
  colour: Channels;
  secondary: Channels;
  pixels: ArrayBuffer;
}

export interface FrameResult {
  width: number;
  height: number;
  pixels: ArrayBuffer;
  // The columns [from, to) holding a visible pixel.
  from: number;
  to: number;
}

// The lightning effect for pages drawn without a GPU: a 2D canvas whose frames a worker computes
// (lightningField.ts), so neither a WebGL context nor the page's main thread pays for the shader. A
// frame replaces only the columns lit in it or in the frame before, so the engine repaints that band of
// the window and not all of it. Where no worker can run, frames are computed on the main thread.
// One frame is computed at a time; a draw asked for meanwhile waits, and only the latest one is kept.
export function createCpuLightningRenderer(canvas: HTMLCanvasElement, colour: Channels, secondary: Channels): EffectRenderer | null {
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  let worker: Worker | null = null;
  try {
    worker = new Worker(new URL('./lightningWorker.ts', import.meta.url));
  } catch {
    worker = null;
  }
  let disposed = false;
  let busy = false;
  let waiting: number | null = null;
  // The time of the latest draw, made again when its frame was lost.
  let lastTime = 0;
  let spare: ArrayBuffer | null = null;
  // What the canvas shows: its size when last drawn and the columns lit then. A canvas that has been
  // resized since is blank.
  let shown = { width: 0, height: 0, from: 0, to: 0 };
  let firstFrame: () => void = () => {};
  const presented = new Promise<void>((resolve) => {
    firstFrame = resolve;
  });

  const present = (frame: FrameResult) => {
    const { width, height } = frame;
    if (width !== canvas.width || height !== canvas.height) return false;
    const blank = shown.width !== width || shown.height !== height;
    const from = blank ? frame.from : Math.min(frame.from, shown.from);
    const to = blank ? frame.to : Math.max(frame.to, shown.to);
    if (to > from) ctx.putImageData(new ImageData(new Uint8ClampedArray(frame.pixels), width, height), 0, 0, from, 0, to - from, height);
    shown = { width, height, from: frame.from, to: frame.to };
    firstFrame();
    return true;
  };

  const compute = (time: number) => {
    const width = canvas.width;
    const height = canvas.height;
    const bytes = width * height * 4;
    const pixels = spare && spare.byteLength === bytes ? spare : new ArrayBuffer(bytes);
    spare = null;
    const request: FrameRequest = { width, height, phase: lightningPhase(time), colour, secondary, pixels };
    if (worker) {
      busy = true;
      worker.postMessage(request, [pixels]);
      return;
    }
    const lit = shadeLightning(new Uint8ClampedArray(pixels), width, height, request.phase, colour, secondary);
    present({ width, height, pixels, from: lit.from, to: lit.to });
    spare = pixels;
  };

  const next = () => {
    if (disposed || busy || waiting === null) return;
    const time = waiting;
    waiting = null;
    compute(time);
  };

  if (worker) {
    worker.onmessage = (e: MessageEvent<FrameResult>) => {
      busy = false;
      if (disposed) return;
      // A frame made for a size the canvas no longer has is made again.
      if (!present(e.data) && waiting === null) waiting = lastTime;
      spare = e.data.pixels;
      next();
    };
    // A worker that cannot start (or fails) leaves the frames to the main thread.
    worker.onerror = (e) => {
      e.preventDefault();
      worker?.terminate();
      worker = null;
      busy = false;
      spare = null;
      if (waiting === null) waiting = lastTime;
      next();
    };
  }

  return {
    software: true,
    presented,
    draw(time) {
      lastTime = time;
      waiting = time;
      next();
    },
    dispose() {
      disposed = true;
      worker?.terminate();
      worker = null;
    },
  };
}
