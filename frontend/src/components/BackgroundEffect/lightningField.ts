// The lightning picture computed on the CPU, pixel by pixel, with the same formulas as the WebGL
// fragment shader in lightning.ts (keep the two in step). Used where the page is drawn without a GPU:
// there a WebGL context would only run the same arithmetic on the CPU through a GL emulation, costing
// tens of megabytes of GL library and shader-compiler memory besides.
//
// Pixels come out straight (not premultiplied) RGBA, rows from the top, ready for putImageData.

// The look's settings, shared with the shader (written into its source as constants).
export const LIGHTNING_CONSTANTS = {
  INTENSITY: 0.8,
  SIZE: 1.0,
  THICKNESS: 0.7,
  GLOW: 0.65,
  FLICKER: 0.18,
  X_OFFSET: -0.25,
  FADE: 0.18,
  OPACITY: 0.8,
  TAU: 6.28318530718,
} as const;
const { INTENSITY, SIZE, THICKNESS, GLOW, FLICKER, X_OFFSET, FADE, OPACITY, TAU } = LIGHTNING_CONSTANTS;

// Where in its 16-second loop the pattern is at the given effect time (seconds): 0..1.
export const lightningPhase = (time: number) => (((time / 16 + 0.21) % 1) + 1) % 1;

const fract = (x: number) => x - Math.floor(x);
const clamp01 = (x: number) => (x < 0 ? 0 : x > 1 ? 1 : x);
function smoothstep(e0: number, e1: number, x: number): number {
  const t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
const mix = (a: number, b: number, t: number) => a + (b - a) * t;

// The shader's arithmetic is 32-bit: its hashes are computed in single precision here too (Math.fround
// after every step), or the random gradients, and with them the bolt's path, would differ.
const f32 = Math.fround;
const fract32 = (x: number) => f32(x - Math.floor(x));

function H(x: number): number {
  x = fract32(f32(x) * f32(0.1031));
  x = f32(x * f32(x + f32(33.33)));
  x = f32(x * f32(x + x));
  return fract32(x);
}

// The lattice gradients of one period, each cell's computed when first met: x then y of cell (x, y) at
// 2 * (y * period + x). A cell still holding (0, 0) is computed (again); untouched parts of a large
// table cost no memory.
const tables = new Map<number, Float32Array>();
function gradients(period: number): Float32Array {
  let table = tables.get(period);
  if (!table) {
    table = new Float32Array(period * period * 2);
    tables.set(period, table);
  }
  return table;
}

function corner(table: Float32Array, period: number, cx: number, cy: number, ox: number, oy: number): number {
  const i = 2 * (cy * period + cx);
  let gx = table[i];
  let gy = table[i + 1];
  if (gx === 0 && gy === 0) {
    gx = table[i] = gradient(cx, cy, 0);
    gy = table[i + 1] = gradient(cx, cy, 1);
  }
  return gx * ox + gy * oy;
}

// One component of the shader's latticeGradient(cell).
function gradient(cx: number, cy: number, component: number): number {
  const c33 = f32(33.33);
  let x = fract32(f32(cx * f32(0.1031)));
  let y = fract32(f32(cy * f32(0.103)));
  let z = fract32(f32(cx * f32(0.0973)));
  const s = f32(f32(f32(x * f32(y + c33)) + f32(y * f32(z + c33))) + f32(z * f32(x + c33)));
  x = f32(x + s);
  y = f32(y + s);
  z = f32(z + s);
  return component === 0
    ? f32(2 * fract32(f32(f32(x + y) * z)) - 1)
    : f32(2 * fract32(f32(f32(x + z) * y)) - 1);
}

// i modulo period, for a whole number i; periods that are powers of two (every octave's) take a mask.
const wrap = (i: number, period: number) =>
  (period & (period - 1)) === 0 ? i & (period - 1) : i - period * Math.floor(i / period);

// Gradient noise whose lattice repeats every 'period' cells (the shader's N).
function N(px: number, py: number, period: number, table: Float32Array): number {
  const ix = Math.floor(px);
  const iy = Math.floor(py);
  const fx = px - ix;
  const fy = py - iy;
  const ux = fx * fx * fx * (fx * (fx * 6 - 15) + 10);
  const uy = fy * fy * fy * (fy * (fy * 6 - 15) + 10);
  const x0 = wrap(ix, period);
  const y0 = wrap(iy, period);
  const x1 = x0 + 1 === period ? 0 : x0 + 1;
  const y1 = y0 + 1 === period ? 0 : y0 + 1;
  const a = corner(table, period, x0, y0, fx, fy);
  const b = corner(table, period, x1, y0, fx - 1, fy);
  const c = corner(table, period, x0, y1, fx, fy - 1);
  const d = corner(table, period, x1, y1, fx - 1, fy - 1);
  const ab = a + (b - a) * ux;
  return ab + (c + (d - c) * ux - ab) * uy;
}

function G(d: number, w: number): number {
  const r = d / (3.5 * w);
  return w / (d + 0.08 * w) / (1 + r * r);
}

function F(phase: number, s: number): number {
  const steady = 0.82 + 0.18 * Math.sin(TAU * (13 * phase + s)) * Math.sin(TAU * (7 * phase + 1.7 * s));
  let burst = 0;
  for (let j = 0; j < 3; j++) {
    const t = 10 * fract(phase - H(17 * s + 5.3 * j));
    burst += Math.exp(-7 * t) * (0.75 + 0.45 * Math.sin(70 * t));
  }
  return mix(1, steady + 0.9 * burst, FLICKER);
}

// The tables of the warp's octaves (periods 8, 16, ... 1024) and of the branches' jags (24 and 72).
const octaveTables = (octaves: number) => Array.from({ length: octaves }, (_, o) => gradients(8 << o));
const JAG_TABLE = gradients(24);
const FINE_JAG_TABLE = gradients(72);

function warp(qx: number, qy: number, base: number, tables: Float32Array[]): number {
  const octaves = tables.length;
  let sum = 0;
  let amplitude = 0.5;
  let period = 8;
  let radius = 1.3 * Math.max(1, GLOW);
  for (let o = 0; o < octaves; o++) {
    let weight = 1;
    if (o >= 3) {
      weight = 1 - smoothstep(0.6 * radius, radius, Math.abs(base + 2.1 * sum));
      radius *= 0.62;
      if (weight <= 0) break;
    }
    sum += weight * amplitude * N(qx, qy, period, tables[o]);
    qx = 2 * qx + 17;
    qy = 2 * qy + 31;
    period *= 2;
    amplitude *= 0.5;
  }
  return sum * 2.1;
}

interface Branch {
  o: number;
  y0: number;
  l: number;
  side: number;
  m: number;
  g: number;
}

// The columns [from, to) holding a pixel that is not fully transparent; from >= to when none does.
export interface Columns {
  from: number;
  to: number;
}

// Writes the picture at 'phase' (0..1, one loop of the pattern) of a width x height image into 'out'
// (width * height * 4 bytes) and returns the columns it lit.
export function shadeLightning(
  out: Uint8ClampedArray,
  width: number,
  height: number,
  phase: number,
  colour: readonly [number, number, number],
  secondary: readonly [number, number, number],
): Columns {
  const px = 2 / height;
  const drift = 8 * phase;
  const W = 0.07 * GLOW;
  const K = 0.0032 * THICKNESS;
  const tables = octaveTables(height > 1400 ? 8 : 7);
  const s = 0.37;
  const S = F(phase, s);
  const coreS = Math.min(S, 1.6);
  const branches: Branch[] = [];
  for (let k = 0; k < 3; k++) {
    const o = k + 0.5;
    const c = 31 * s + 13.7 * k;
    const w = fract(3 * phase + H(c + 4));
    const v = smoothstep(0, 0.03, w) * (1 - smoothstep(0.3, 0.42, w));
    const g = v * F(phase, s + o);
    if (g <= 0.001) continue;
    branches.push({
      o,
      y0: mix(-0.75, 0.9, H(c)),
      l: mix(0.22, 0.7, H(c + 3)),
      side: H(c + 1) > 0.5 ? 1 : -1,
      m: mix(0.35, 1.15, H(c + 2)),
      g,
    });
  }
  const span = 0.5 * FADE * height;
  const [cr, cg, cb] = colour;
  const [sr, sg, sb] = secondary;
  const brightest = Math.max(cr, cg, cb);
  let from = width;
  let to = 0;

  for (let row = 0; row < height; row++) {
    // The shader's rows count from the bottom, through pixel centres.
    const fragY = height - row - 0.5;
    const py = (2 * fragY - height) / height;
    const fy = smoothstep(0, 1, Math.min(fragY, height - fragY) / span);
    let index = row * width * 4;
    for (let col = 0; col < width; col++, index += 4) {
      const fragX = col + 0.5;
      const pxx = (2 * fragX - width) / height - X_OFFSET;
      const qx = pxx * SIZE + drift;
      const qy = py * SIZE + drift;
      const xd = pxx + warp(qx, qy, pxx, tables);
      const d = Math.abs(xd);
      let E = G(d, W) * S;
      let C = (1 - smoothstep(K - px, K + px, d)) * coreS;
      for (let k = 0; k < branches.length; k++) {
        const br = branches[k];
        const a = (br.y0 - py) / br.l;
        if (a <= 0 || a >= 1) continue;
        const r = xd - br.side * br.m * (br.y0 - py);
        if (Math.abs(r) - 0.12 * a > 13 * W) continue;
        const o = br.o;
        const jag =
          (N(3 * qx + 11 * o, 3 * qy + 5 * o, 24, JAG_TABLE) * 0.12 + N(9 * qx + 33 * o + 5, 9 * qy + 15 * o + 9, 72, FINE_JAG_TABLE) * 0.035) * a;
        const b = Math.abs(r - jag);
        const taper = Math.pow(1 - a, 1.6) * smoothstep(0, 0.2, a);
        E += G(b, 0.4 * W) * taper * br.g;
        C += (1 - smoothstep(0.6 * K - px, 0.6 * K + px, b)) * taper * Math.min(br.g, 1) * 0.8;
      }
      const e = 0.6 * INTENSITY * E;
      const hot = clamp01(C + 0.55 * smoothstep(6, 20, e));
      const fx = smoothstep(0, 1, Math.min(fragX, width - fragX) / span);
      // Away from the bolt the glow rounds to nothing (1 - exp(-x) <= x): skip the exponentials.
      if (hot === 0 && 0.9 * e * brightest * fx * fy * OPACITY * 255 < 0.5) {
        out[index] = out[index + 1] = out[index + 2] = out[index + 3] = 0;
        continue;
      }
      const r = mix(1 - Math.exp(-0.9 * e * cr), sr, hot);
      const g = mix(1 - Math.exp(-0.9 * e * cg), sg, hot);
      const b = mix(1 - Math.exp(-0.9 * e * cb), sb, hot);
      const alpha = clamp01(Math.max(r, g, b));
      const a8 = Math.round(alpha * fx * fy * OPACITY * 255);
      if (a8 === 0) {
        out[index] = out[index + 1] = out[index + 2] = out[index + 3] = 0;
        continue;
      }
      // Straight colour: the shader's premultiplied colour divided by its alpha.
      out[index] = (r / alpha) * 255;
      out[index + 1] = (g / alpha) * 255;
      out[index + 2] = (b / alpha) * 255;
      out[index + 3] = a8;
      if (col < from) from = col;
      if (col >= to) to = col + 1;
    }
  }
  return { from, to };
}
