// Draws the launcher's brand artwork (logo wordmarks, content backgrounds and the panel
// corner ornament) into public/. Run by hand after changing the artwork:
//   node scripts/make-brand-art.mjs
// The wordmark letters are outlines of the bundled Cinzel face, so the logo renders the
// same inside an <img> where web fonts are not available. Backgrounds are SVG scenes
// rendered to JPEG by the system chromium.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import opentype from 'opentype.js';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const fontFile = (w) => path.join(root, `node_modules/@fontsource/cinzel/files/cinzel-latin-${w}-normal.woff`);
const loadFont = (w) => {
  const buf = fs.readFileSync(fontFile(w));
  return opentype.parse(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength));
};
const bold = loadFont(700);
const regular = loadFont(600);

const BRANDS = [
  {
    slug: 'eldmar-brimvale',
    title: 'BRIMVALE',
    accent: '#d0b17a',
    gold: ['#fff1cf', '#e3c48a', '#a67c3d'],
    sky: ['#06070d', '#15121f', '#3a2a2c', '#8a5a33'],
    moon: { x: 1390, y: 210, r: 74, color: '#f6e4bd' },
    ridges: ['#2b2532', '#1d1924', '#120f17', '#09070c'],
    mist: '#c9b48f',
    seed: 7,
  },
  {
    slug: 'eldmar-toskar',
    title: 'TOSKAR',
    accent: '#c9a45c',
    gold: ['#fbe9c2', '#d8b36e', '#946b2c'],
    sky: ['#05060b', '#121521', '#2d2a35', '#6b4a35'],
    moon: { x: 560, y: 190, r: 64, color: '#efe2c6' },
    ridges: ['#262432', '#1a1823', '#110f17', '#08070b'],
    mist: '#b8ab95',
    seed: 3,
  },
  {
    slug: 'eldmar-quellmoor',
    title: 'QUELLMOOR',
    accent: '#7fb4c9',
    gold: ['#eef7fb', '#a9d1e0', '#4f7f93'],
    sky: ['#04070b', '#0d1722', '#1c3340', '#3f6a78'],
    moon: { x: 1450, y: 230, r: 80, color: '#e3f1f6' },
    ridges: ['#1d2a33', '#142028', '#0c151b', '#060b0f'],
    mist: '#9fc2cf',
    seed: 11,
  },
];

// Small deterministic generator so the artwork is reproducible.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s ^ (s >>> 15), 1 | s) + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 7), 61 | t) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Ridge line by midpoint displacement, as an SVG polygon closed at the bottom.
function ridge(rand, { base, rough, width = 1920, height = 1080, steps = 7 }) {
  let pts = [base + (rand() - 0.5) * rough, base + (rand() - 0.5) * rough];
  let amp = rough;
  for (let i = 0; i < steps; i++) {
    const next = [];
    for (let j = 0; j < pts.length - 1; j++) {
      next.push(pts[j], (pts[j] + pts[j + 1]) / 2 + (rand() - 0.5) * amp);
    }
    next.push(pts[pts.length - 1]);
    pts = next;
    amp *= 0.55;
  }
  const dx = width / (pts.length - 1);
  const line = pts.map((y, i) => `${(i * dx).toFixed(1)},${y.toFixed(1)}`).join(' ');
  return `0,${height} ${line} ${width},${height}`;
}

function castle(x, y, colour, light) {
  // A keep on a crag with towers and pointed roofs; lit windows in warm light.
  const parts = [];
  const tower = (cx, w, h, roof) => {
    parts.push(`<rect x="${cx - w / 2}" y="${y - h}" width="${w}" height="${h}" fill="${colour}"/>`);
    parts.push(`<path d="M${cx - w / 2 - 4} ${y - h} L${cx} ${y - h - roof} L${cx + w / 2 + 4} ${y - h} Z" fill="${colour}"/>`);
  };
  // The crag the keep stands on falls away in broken ledges down to the valley.
  parts.push(
    `<path d="M${x - 300} 1080 L${x - 250} ${y + 140} L${x - 205} ${y + 95} L${x - 180} ${y + 40} L${x - 150} ${y + 18} L${x - 118} ${y - 6} ` +
      `L${x + 126} ${y - 10} L${x + 150} ${y + 22} L${x + 172} ${y + 30} L${x + 205} ${y + 90} L${x + 240} ${y + 118} L${x + 300} ${y + 210} L${x + 360} 1080 Z" fill="${colour}"/>`,
  );
  parts.push(`<rect x="${x - 110}" y="${y - 70}" width="220" height="70" fill="${colour}"/>`);
  for (let i = 0; i < 11; i++) parts.push(`<rect x="${x - 110 + i * 20}" y="${y - 80}" width="11" height="12" fill="${colour}"/>`);
  tower(x - 96, 34, 150, 60);
  tower(x + 100, 30, 130, 52);
  tower(x, 52, 230, 96);
  tower(x - 40, 24, 175, 46);
  tower(x + 44, 22, 165, 44);
  const windows = [
    [x - 3, y - 200], [x - 3, y - 160], [x - 100, y - 120], [x + 96, y - 100], [x - 42, y - 140], [x + 40, y - 128], [x - 60, y - 40], [x + 20, y - 44],
  ];
  for (const [wx, wy] of windows) {
    parts.push(`<rect x="${wx}" y="${wy}" width="6" height="11" rx="3" fill="${light}" filter="url(#glow)"/>`);
  }
  return parts.join('');
}

function backgroundSVG(b) {
  const rand = rng(b.seed);
  const stars = [];
  for (let i = 0; i < 260; i++) {
    const x = rand() * 1920;
    const y = rand() * 560;
    const r = rand() < 0.08 ? 1.6 : 0.5 + rand() * 0.8;
    stars.push(`<circle cx="${x.toFixed(1)}" cy="${y.toFixed(1)}" r="${r.toFixed(2)}" fill="#fff" opacity="${(0.25 + rand() * 0.65).toFixed(2)}"/>`);
  }
  const clouds = [];
  for (let i = 0; i < 9; i++) {
    clouds.push(
      `<ellipse cx="${(rand() * 1920).toFixed(0)}" cy="${(120 + rand() * 330).toFixed(0)}" rx="${(220 + rand() * 320).toFixed(0)}" ry="${(18 + rand() * 30).toFixed(0)}" fill="${b.sky[1]}" opacity="${(0.45 + rand() * 0.35).toFixed(2)}" filter="url(#soft)"/>`,
    );
  }
  const [far, mid, near, front] = b.ridges;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1920" height="1080" viewBox="0 0 1920 1080">
  <defs>
    <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${b.sky[0]}"/>
      <stop offset="0.35" stop-color="${b.sky[1]}"/>
      <stop offset="0.56" stop-color="${b.sky[2]}"/>
      <stop offset="0.66" stop-color="${b.sky[3]}"/>
      <stop offset="1" stop-color="${b.sky[2]}"/>
    </linearGradient>
    <radialGradient id="moonGlow">
      <stop offset="0" stop-color="${b.moon.color}" stop-opacity="0.55"/>
      <stop offset="0.35" stop-color="${b.moon.color}" stop-opacity="0.14"/>
      <stop offset="1" stop-color="${b.moon.color}" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="moonFace" cx="0.4" cy="0.38">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.7" stop-color="${b.moon.color}"/>
      <stop offset="1" stop-color="${b.moon.color}" stop-opacity="0.85"/>
    </radialGradient>
    <linearGradient id="haze" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${b.mist}" stop-opacity="0"/>
      <stop offset="0.5" stop-color="${b.mist}" stop-opacity="0.16"/>
      <stop offset="1" stop-color="${b.mist}" stop-opacity="0"/>
    </linearGradient>
    <radialGradient id="vignette" cx="0.5" cy="0.42" r="0.75">
      <stop offset="0.55" stop-color="#000" stop-opacity="0"/>
      <stop offset="1" stop-color="#000" stop-opacity="0.7"/>
    </radialGradient>
    <filter id="soft" x="-50%" y="-200%" width="200%" height="500%"><feGaussianBlur stdDeviation="22"/></filter>
    <filter id="mistBlur" x="-20%" y="-100%" width="140%" height="300%"><feGaussianBlur stdDeviation="30"/></filter>
    <filter id="glow" x="-300%" y="-300%" width="700%" height="700%"><feGaussianBlur stdDeviation="2.2" result="b"/><feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>
  </defs>
  <rect width="1920" height="1080" fill="url(#sky)"/>
  ${stars.join('')}
  <circle cx="${b.moon.x}" cy="${b.moon.y}" r="${b.moon.r * 5}" fill="url(#moonGlow)"/>
  <circle cx="${b.moon.x}" cy="${b.moon.y}" r="${b.moon.r}" fill="url(#moonFace)"/>
  <circle cx="${b.moon.x - b.moon.r * 0.3}" cy="${b.moon.y + b.moon.r * 0.2}" r="${b.moon.r * 0.18}" fill="${b.sky[2]}" opacity="0.12"/>
  <circle cx="${b.moon.x + b.moon.r * 0.35}" cy="${b.moon.y - b.moon.r * 0.25}" r="${b.moon.r * 0.12}" fill="${b.sky[2]}" opacity="0.1"/>
  ${clouds.join('')}
  <polygon points="${ridge(rand, { base: 470, rough: 260 })}" fill="${far}"/>
  <rect y="380" width="1920" height="220" fill="url(#haze)"/>
  <polygon points="${ridge(rand, { base: 560, rough: 240 })}" fill="${mid}"/>
  ${castle(560, 500, mid, '#ffcf7a')}
  <rect y="520" width="1920" height="140" fill="url(#haze)" filter="url(#mistBlur)"/>
  <polygon points="${ridge(rand, { base: 680, rough: 200 })}" fill="${near}"/>
  <rect y="640" width="1920" height="160" fill="url(#haze)" filter="url(#mistBlur)" opacity="0.8"/>
  <polygon points="${ridge(rand, { base: 840, rough: 160 })}" fill="${front}"/>
  <rect width="1920" height="1080" fill="url(#vignette)"/>
</svg>`;
}

function textPath(font, text, size, spacing, x, baseline) {
  // Lays glyphs out one by one so the wide tracking stays exact.
  const parts = [];
  let pen = x;
  for (const ch of text) {
    if (ch === ' ') {
      pen += size * 0.35 + spacing;
      continue;
    }
    const glyph = font.charToGlyph(ch);
    parts.push(glyph.getPath(pen, baseline, size).toPathData(2));
    pen += (glyph.advanceWidth / font.unitsPerEm) * size + spacing;
  }
  return { d: parts.join(''), width: pen - spacing - x };
}

function logoSVG(b) {
  const name = textPath(bold, b.title, 66, 12, 0, 0);
  const house = textPath(regular, 'ELDMAR', 22, 16, 0, 0);
  const textLeft = 170;
  const textArea = 720 - textLeft - 10;
  const scale = Math.min(1.25, textArea / name.width);
  const nameX = textLeft;
  const houseX = textLeft + (name.width * scale - house.width) / 2;
  const hex = (r) =>
    Array.from({ length: 6 }, (_, i) => {
      const a = (Math.PI / 3) * i - Math.PI / 2;
      return `${(75 + r * Math.cos(a)).toFixed(2)},${(75 + r * Math.sin(a)).toFixed(2)}`;
    }).join(' ');
  // Shorter names get a narrower canvas so the header shows no empty space after them.
  const width = Math.min(720, Math.ceil(textLeft + Math.max(name.width * scale, house.width) + 12));
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="150" viewBox="0 0 ${width} 150">
  <defs>
    <linearGradient id="gold" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="${b.gold[0]}"/>
      <stop offset="0.5" stop-color="${b.gold[1]}"/>
      <stop offset="1" stop-color="${b.gold[2]}"/>
    </linearGradient>
  </defs>
  <g fill="none" stroke="${b.accent}" stroke-linejoin="round">
    <polygon points="${hex(64)}" stroke-width="4"/>
    <polygon points="${hex(52)}" stroke-width="1.5" opacity="0.7"/>
  </g>
  <path d="M44 100 L66 60 L75 74 L86 52 L108 100 Z" fill="url(#gold)"/>
  <path d="M86 52 L80 64 L86 62 L92 66 Z M66 60 L62 68 L66 67 L70 70 Z" fill="${b.gold[0]}" opacity="0.9"/>
  <path d="M40 106 H110" stroke="${b.accent}" stroke-width="2"/>
  <circle cx="75" cy="34" r="3.5" fill="${b.accent}"/>
  <path d="${house.d}" fill="${b.accent}" transform="translate(${houseX.toFixed(2)} 44)"/>
  <path d="${name.d}" fill="url(#gold)" transform="translate(${nameX} 112) scale(${scale.toFixed(4)})"/>
  <path d="M${textLeft} 128 H${(textLeft + name.width * scale).toFixed(1)}" stroke="${b.accent}" stroke-width="1.2" opacity="0.55"/>
</svg>
`;
}

const CORNER = `<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <path d="M2 46 V10 L10 2 H46" fill="none" stroke="#000" stroke-width="2.2"/>
  <path d="M7 40 V13 L13 7 H40" fill="none" stroke="#000" stroke-width="1"/>
  <path d="M2 10 L10 2 L14 6 L6 14 Z" fill="#000"/>
  <circle cx="18" cy="18" r="2.4" fill="#000"/>
  <path d="M22 7 L26 4 L30 7 L26 10 Z M7 22 L4 26 L7 30 L10 26 Z" fill="#000"/>
</svg>
`;

async function main() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
  for (const b of BRANDS) {
    const dir = path.join(root, 'public/brand', b.slug);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'logo.svg'), logoSVG(b));
    await page.setContent(`<html><body style="margin:0">${backgroundSVG(b)}</body></html>`);
    await page.screenshot({ path: path.join(dir, 'background.jpg'), type: 'jpeg', quality: 86 });
    console.log('wrote', b.slug);
  }
  fs.mkdirSync(path.join(root, 'public/ornaments'), { recursive: true });
  fs.writeFileSync(path.join(root, 'public/ornaments/corner.svg'), CORNER);
  await browser.close();
}

await main();
