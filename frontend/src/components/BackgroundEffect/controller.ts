import { colourChannels, normaliseEffect } from '../../brand/effect';
import { effectRestMs, softwareRendering } from '../../bridge/bridge';
import { createLightningRenderer } from './lightning';
import { createCpuLightningRenderer } from './lightningCpu';
import { createParticleRenderer } from './particles';
import type { EffectRenderer } from './renderer';

const FRAME_MS = 1000 / 30;
// A frame whose next callback comes this much later than planned counts as slow.
const SLOW_FACTOR = 2;
const SLOW_FRAMES = 4;
const MAX_STEP_S = 0.1;
const MAX_WIDTH_PX = 1440;
const MAX_SCALE = 1.5;

// Canvas pixels per CSS pixel for an element of the given width.
export function canvasScale(cssWidth: number, devicePixelRatio: number | undefined): number {
  const dpr = devicePixelRatio && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.min(dpr, MAX_SCALE, cssWidth > 0 ? MAX_WIDTH_PX / cssWidth : MAX_SCALE);
}

// How finely and how often the effect draws. Software rendering starts small and slow; any
// context steps down again while frames keep arriving late (each step renders 0.7 times the pixels
// across, then drops to 10 frames a second), so the page's own work and input never wait long.
export interface Quality {
  scale: number;
  frameMs: number;
  slow: number;
}

export function initialQuality(software: boolean): Quality {
  return software ? { scale: 0.3, frameMs: 1000 / 12, slow: 0 } : { scale: 1, frameMs: FRAME_MS, slow: 0 };
}

export function adaptQuality(q: Quality, intervalMs: number): Quality {
  const slow = intervalMs > SLOW_FACTOR * q.frameMs ? q.slow + 1 : 0;
  if (slow < SLOW_FRAMES) return { ...q, slow };
  if (q.scale > 0.25) return { scale: Math.max(0.25, q.scale * 0.7), frameMs: q.frameMs, slow: 0 };
  return { scale: q.scale, frameMs: Math.max(q.frameMs, 1000 / 10), slow: 0 };
}

// Whether the window has the player's attention (keyboard focus). Drawing in software costs a good
// part of a core, so there the effect rests on its last frame while another window (the game) is in
// front, and goes on when the launcher comes back.
const windowFocused = () => typeof document.hasFocus !== 'function' || document.hasFocus();

const reducedMotionQuery = () =>
  typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;

// What counts as the player being at the launcher: any of these in the window wakes a resting effect.
const INPUT_EVENTS = ['pointermove', 'pointerdown', 'keydown', 'wheel'] as const;

// Runs one background effect inside a host element: creates the canvas and renderer,
// sizes it, animates at most 30 frames a second, and pauses while off screen, while the
// document is hidden, after the graphics context was lost, and (drawing in software) while
// the window is not focused.
//
// Drawing in software it also comes to rest once the player has left the window alone for
// effectRestMs(): the picture of its last frame takes the canvas's place and the canvas with its
// graphics context goes (every animated frame costs WebKit a full repaint of the window on the CPU,
// and the context's memory can go once the engine collects the canvas). The next input builds a new
// canvas that starts on that same frame, so the player never sees a jump.
export class EffectController {
  private canvas: HTMLCanvasElement | null = null;
  private renderer: EffectRenderer | null = null;
  private still: HTMLImageElement | null = null;
  // A still on its way out, under a canvas that has not shown its first frame yet.
  private leaving: HTMLImageElement | null = null;
  private pendingStill: HTMLImageElement | null = null;
  private raf = 0;
  private last: number | null = null;
  private time = 0;
  private quality: Quality = initialQuality(false);
  private onScreen = true;
  private contextLost = false;
  private reducedMotion = false;
  private software = false;
  private resting = false;
  private lastInput = 0;
  private restTimer: ReturnType<typeof setTimeout> | undefined;
  private wakeFrame = 0;
  private cleanups: Array<() => void> = [];
  private canvasCleanups: Array<() => void> = [];

  constructor(
    private readonly host: HTMLElement,
    private readonly settings: unknown,
  ) {}

  start(): void {
    const effect = normaliseEffect(this.settings);
    if (effect.type === 'none') return;
    if (!this.attach()) return;
    this.software = !!this.renderer!.software || softwareRendering();
    this.quality = initialQuality(this.software);
    this.resize();

    const listen = (target: EventTarget, name: string, fn: (e: Event) => void, options?: AddEventListenerOptions) => {
      target.addEventListener(name, fn, options);
      this.cleanups.push(() => target.removeEventListener(name, fn, options));
    };

    if (typeof ResizeObserver === 'function') {
      let size = '';
      const ro = new ResizeObserver(() => {
        // A new size is the player at work too (dragging the window's edge): a resting still would
        // only stretch.
        const now = `${this.host.clientWidth}x${this.host.clientHeight}`;
        if (this.resting && now !== size) this.wake();
        size = now;
        this.resize();
        if (this.reducedMotion) this.drawStill();
      });
      ro.observe(this.host);
      this.cleanups.push(() => ro.disconnect());
    }
    if (typeof IntersectionObserver === 'function') {
      const io = new IntersectionObserver((entries) => {
        this.onScreen = entries[entries.length - 1]?.isIntersecting ?? true;
        this.resume();
      });
      io.observe(this.host);
      this.cleanups.push(() => io.disconnect());
    }
    listen(document, 'visibilitychange', () => this.resume());
    // The player coming back to the window counts as input.
    listen(window, 'focus', () => {
      if (this.software) this.noteInput();
      this.resume();
    });
    listen(window, 'blur', () => this.resume());
    if (this.software) {
      const input = () => this.noteInput();
      for (const name of INPUT_EVENTS) listen(window, name, input, { capture: true, passive: true });
      this.lastInput = performance.now();
      this.scheduleRest(effectRestMs());
      this.cleanups.push(() => clearTimeout(this.restTimer));
    }

    const query = reducedMotionQuery();
    this.reducedMotion = !!query?.matches;
    if (query) {
      // A change of preference restarts the effect from scratch.
      listen(query, 'change', () => {
        this.stop();
        this.start();
      });
    }
    this.resume();
  }

  stop(): void {
    this.stopFrames();
    cancelAnimationFrame(this.wakeFrame);
    this.wakeFrame = 0;
    this.cleanups.forEach((fn) => fn());
    this.cleanups = [];
    this.detach();
    this.still?.remove();
    this.still = null;
    this.leaving?.remove();
    this.leaving = null;
    this.pendingStill = null;
    this.time = 0;
    this.last = null;
    this.onScreen = true;
    this.software = false;
    this.resting = false;
  }

  // Creates the canvas and its renderer (in front of a still, if one shows); false when the
  // renderer could not be made.
  private attach(): boolean {
    const effect = normaliseEffect(this.settings);
    const type = effect.type;
    if (type === 'none') return false;
    const canvas = document.createElement('canvas');
    canvas.dataset.effect = type;
    canvas.className = 'background-effect__canvas';
    this.host.appendChild(canvas);
    this.canvas = canvas;
    this.resize();

    const colour = colourChannels(effect.color);
    const secondary = colourChannels(effect.secondaryColor);
    // Without a GPU the lightning is computed by the page itself rather than through an emulated GL.
    const create = () =>
      type === 'lightning'
        ? (softwareRendering() ? createCpuLightningRenderer(canvas, colour, secondary) : null) ??
          createLightningRenderer(canvas, colour, secondary)
        : createParticleRenderer(canvas, type, colour, secondary);
    this.renderer = create();
    if (!this.renderer) {
      canvas.remove();
      this.canvas = null;
      return false;
    }
    if (type === 'lightning') {
      // The browser would not bring a lost context back on its own; ask for it and
      // build the renderer again once it returns.
      const lost = (e: Event) => {
        e.preventDefault();
        this.contextLost = true;
        this.stopFrames();
      };
      const restored = () => {
        this.contextLost = false;
        this.renderer = create();
        this.resume();
      };
      canvas.addEventListener('webglcontextlost', lost);
      canvas.addEventListener('webglcontextrestored', restored);
      this.canvasCleanups.push(() => {
        canvas.removeEventListener('webglcontextlost', lost);
        canvas.removeEventListener('webglcontextrestored', restored);
      });
    }
    return true;
  }

  // Releases the renderer (and with it the graphics context) and removes the canvas.
  private detach(): void {
    this.canvasCleanups.forEach((fn) => fn());
    this.canvasCleanups = [];
    this.renderer?.dispose();
    this.renderer = null;
    this.canvas?.remove();
    this.canvas = null;
    this.contextLost = false;
  }

  // Input wakes a resting effect on the next frame, if the window still has the focus then: a window
  // opening over the launcher (the game) sends it a pointer move just before taking the focus away.
  private noteInput(): void {
    this.lastInput = performance.now();
    if (!this.resting || this.wakeFrame !== 0) return;
    this.wakeFrame = requestAnimationFrame(() => {
      this.wakeFrame = 0;
      if (windowFocused()) this.wake();
    });
  }

  private scheduleRest(delayMs: number): void {
    clearTimeout(this.restTimer);
    this.restTimer = setTimeout(() => {
      const left = this.lastInput + effectRestMs() - performance.now();
      if (left > 0) this.scheduleRest(left);
      else this.rest();
    }, delayMs);
  }

  // Replaces the canvas by a picture of its current frame, then lets the canvas go once the picture
  // is ready to show (until then the canvas stays, so nothing blinks). Where no picture can be made,
  // the canvas stays and only its frames stop.
  private rest(): void {
    if (this.resting || !this.canvas || !this.renderer) return;
    this.resting = true;
    this.stopFrames();
    if (this.leaving) {
      // The canvas never showed a frame since it woke: the still under it is still the picture.
      this.still = this.leaving;
      this.leaving = null;
      this.detach();
      return;
    }
    if (this.contextLost) return;
    // A WebGL canvas keeps its pixels only until they are shown: draw the frame again and read it in
    // the same task. The effect's time did not move, so it is the picture on screen. A renderer that
    // presents later keeps what it shows.
    let picture: string;
    try {
      if (!this.renderer.presented) this.renderer.draw(this.time);
      picture = this.canvas.toDataURL();
    } catch {
      return;
    }
    const image = new Image();
    image.className = 'background-effect__canvas background-effect__still';
    image.alt = '';
    image.src = picture;
    this.pendingStill = image;
    image.decode().then(
      () => {
        if (this.pendingStill !== image) return;
        this.pendingStill = null;
        this.host.insertBefore(image, this.canvas);
        this.still = image;
        this.leaving?.remove();
        this.leaving = null;
        this.detach();
      },
      () => {
        if (this.pendingStill === image) this.pendingStill = null;
      },
    );
  }

  private wake(): void {
    if (!this.resting) return;
    this.resting = false;
    this.pendingStill = null;
    this.scheduleRest(effectRestMs());
    // Still waiting for the picture: the canvas is still there and simply goes on.
    if (!this.canvas && this.attach()) {
      this.renderer!.draw(this.time);
    }
    if (this.canvas && this.still) {
      // A canvas that shows its first frame a little later has the still below it until then.
      const still = this.still;
      this.still = null;
      const presented = this.renderer?.presented;
      if (presented) {
        this.leaving = still;
        void presented.then(() => {
          still.remove();
          if (this.leaving === still) this.leaving = null;
        });
      } else {
        still.remove();
      }
    }
    this.resume();
  }

  private active(): boolean {
    return (
      !!this.renderer &&
      !this.resting &&
      this.onScreen &&
      !this.contextLost &&
      document.visibilityState !== 'hidden' &&
      (!this.software || windowFocused())
    );
  }

  private resize(): void {
    if (!this.canvas) return;
    const width = this.host.clientWidth;
    const height = this.host.clientHeight;
    const scale = canvasScale(width, window.devicePixelRatio) * this.quality.scale;
    this.canvas.width = Math.max(1, Math.round(width * scale));
    this.canvas.height = Math.max(1, Math.round(height * scale));
  }

  private drawStill(): void {
    if (this.active()) this.renderer!.draw(this.time);
  }

  private resume(): void {
    if (this.reducedMotion) {
      this.drawStill();
      return;
    }
    if (!this.active()) {
      this.stopFrames();
      return;
    }
    if (this.raf === 0) {
      this.last = null;
      this.raf = requestAnimationFrame(this.frame);
    }
  }

  private stopFrames(): void {
    if (this.raf !== 0) cancelAnimationFrame(this.raf);
    this.raf = 0;
  }

  private frame = (now: number) => {
    this.raf = 0;
    if (!this.active()) return;
    if (this.last !== null && now - this.last < this.quality.frameMs) {
      this.raf = requestAnimationFrame(this.frame);
      return;
    }
    if (this.last !== null) {
      this.time += Math.min(MAX_STEP_S, (now - this.last) / 1000);
      const scale = this.quality.scale;
      this.quality = adaptQuality(this.quality, now - this.last);
      if (this.quality.scale !== scale) this.resize();
    }
    this.last = now;
    this.renderer!.draw(this.time);
    this.raf = requestAnimationFrame(this.frame);
  };
}
