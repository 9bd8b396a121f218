import type { EffectRenderer } from './renderer';

// A 32-bit integer mix giving a value in 0..1; the same particle always gets the
// same numbers, so the effect needs no state between frames.
export function hash01(x: number): number {
  let t = Math.imul((x ^ 2654435769) >>> 0, 2246822507) >>> 0;
  t = (t ^ (t >>> 13)) >>> 0;
  t = Math.imul(t, 3266489909) >>> 0;
  t = (t ^ (t >>> 16)) >>> 0;
  return t / 4294967296;
}

export function particleCount(width: number, height: number): number {
  return Math.min(150, Math.max(45, Math.round((width * height) / 8500)));
}

const fract = (v: number) => v - Math.floor(v);

export function createParticleRenderer(
  canvas: HTMLCanvasElement,
  kind: 'snow' | 'ashes',
  colour: [number, number, number],
  secondary: [number, number, number],
): EffectRenderer | null {
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  return {
    draw(t) {
      const width = canvas.width;
      const height = canvas.height;
      ctx.clearRect(0, 0, width, height);
      const scale = Math.min(width / 1100, height / 650);
      const n = particleCount(width, height);
      for (let i = 1; i <= n; i++) {
        const m = hash01(3 * i + 2);
        const v = fract(hash01(3 * i) + t * (0.024 + m * 0.033));
        const x = fract(hash01(3 * i + 1) + Math.sin(0.28 * t + i) * 0.024 + 0.006 * t);
        const y = kind === 'snow' ? v : 1 - v;
        const channel = (k: number) => Math.round((colour[k] * (1 - m) + secondary[k] * m) * 255);
        const opacity = Math.min(1, 12 * y, 12 * (1 - y)) * (0.2 + 0.6 * m);
        if (opacity <= 0) continue;
        const size = (kind === 'ashes' ? 0.9 + 1.8 * m : 1.2 + 2.5 * m) * Math.max(0.65, scale);
        ctx.fillStyle = `rgba(${channel(0)}, ${channel(1)}, ${channel(2)}, ${opacity})`;
        ctx.beginPath();
        if (kind === 'snow') ctx.arc(x * width, y * height, size, 0, Math.PI * 2);
        else ctx.ellipse(x * width, y * height, size, 0.55 * size, 0.3 * t + i, 0, Math.PI * 2);
        ctx.fill();
      }
    },
    dispose() {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    },
  };
}
