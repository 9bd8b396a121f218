import { LIGHTNING_CONSTANTS, lightningPhase } from './lightningField';
import type { EffectRenderer } from './renderer';

// One vertical bolt bent by layered gradient noise, with three blinking branches.
// The pattern loops every 16 seconds of effect time. lightningField.ts computes the same picture on
// the CPU: keep the two in step.
const VERTEX = `#version 300 es
in vec2 aPosition;
void main() { gl_Position = vec4(aPosition, 0.0, 1.0); }
`;

const FRAGMENT = `#version 300 es
precision highp float;
uniform vec2 uSize;
uniform float uPhase;
uniform vec3 uColor;
uniform vec3 uSecondary;
out vec4 outColor;

${Object.entries(LIGHTNING_CONSTANTS)
  .map(([name, value]) => `const float ${name} = ${Number.isInteger(value) ? value.toFixed(1) : value};`)
  .join('\n')}

float H(float x) {
  x = fract(x * 0.1031);
  x *= x + 33.33;
  x *= x + x;
  return fract(x);
}

vec2 latticeGradient(vec2 cell) {
  vec3 p3 = fract(vec3(cell.x, cell.y, cell.x) * vec3(0.1031, 0.1030, 0.0973));
  p3 += dot(p3, p3.yzx + 33.33);
  return 2.0 * fract((p3.xx + p3.yz) * p3.zy) - 1.0;
}

// Gradient noise whose lattice repeats every 'period' cells.
float N(vec2 p, float period) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float a = dot(latticeGradient(mod(i, period)), f);
  float b = dot(latticeGradient(mod(i + vec2(1.0, 0.0), period)), f - vec2(1.0, 0.0));
  float c = dot(latticeGradient(mod(i + vec2(0.0, 1.0), period)), f - vec2(0.0, 1.0));
  float d = dot(latticeGradient(mod(i + vec2(1.0, 1.0), period)), f - vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float G(float d, float w) {
  float r = d / (3.5 * w);
  return w / (d + 0.08 * w) / (1.0 + r * r);
}

float F(float s) {
  float steady = 0.82 + 0.18 * sin(TAU * (13.0 * uPhase + s)) * sin(TAU * (7.0 * uPhase + 1.7 * s));
  float burst = 0.0;
  for (int j = 0; j < 3; j++) {
    float t = 10.0 * fract(uPhase - H(17.0 * s + 5.3 * float(j)));
    burst += exp(-7.0 * t) * (0.75 + 0.45 * sin(70.0 * t));
  }
  return mix(1.0, steady + 0.9 * burst, FLICKER);
}

// Horizontal displacement of the bolt; the fine octaves fade out away from it.
float warp(vec2 q, float base, int octaves) {
  float sum = 0.0;
  float amplitude = 0.5;
  float period = 8.0;
  float radius = 1.3 * max(1.0, GLOW);
  for (int o = 0; o < 8; o++) {
    if (o >= octaves) break;
    float weight = 1.0;
    if (o >= 3) {
      weight = 1.0 - smoothstep(0.6 * radius, radius, abs(base + 2.1 * sum));
      radius *= 0.62;
      if (weight <= 0.0) break;
    }
    sum += weight * amplitude * N(q, period);
    q = 2.0 * q + vec2(17.0, 31.0);
    period *= 2.0;
    amplitude *= 0.5;
  }
  return sum * 2.1;
}

void main() {
  vec2 frag = gl_FragCoord.xy;
  vec2 u = (2.0 * frag - uSize) / uSize.y;
  float px = 2.0 / uSize.y;
  vec2 drift = vec2(8.0 * uPhase);
  float W = 0.07 * GLOW;
  float K = 0.0032 * THICKNESS;
  int octaves = uSize.y > 1400.0 ? 8 : 7;

  vec2 p = u - vec2(X_OFFSET, 0.0);
  float s = 0.37;
  float S = F(s);
  vec2 q = p * SIZE + drift;
  float xd = p.x + warp(q, p.x, octaves);
  float d = abs(xd);

  float E = G(d, W) * S;
  float C = (1.0 - smoothstep(K - px, K + px, d)) * min(S, 1.6);

  for (int k = 0; k < 3; k++) {
    float o = float(k) + 0.5;
    float c = 31.0 * s + 13.7 * float(k);
    float y0 = mix(-0.75, 0.9, H(c));
    float l = mix(0.22, 0.7, H(c + 3.0));
    float a = (y0 - p.y) / l;
    if (a <= 0.0 || a >= 1.0) continue;
    float side = H(c + 1.0) > 0.5 ? 1.0 : -1.0;
    float m = mix(0.35, 1.15, H(c + 2.0));
    float r = xd - side * m * (y0 - p.y);
    if (abs(r) - 0.12 * a > 13.0 * W) continue;
    float w = fract(3.0 * uPhase + H(c + 4.0));
    float v = smoothstep(0.0, 0.03, w) * (1.0 - smoothstep(0.3, 0.42, w));
    float g = v * F(s + o);
    if (g <= 0.001) continue;
    float jag = (N(3.0 * q + vec2(11.0 * o, 5.0 * o), 24.0) * 0.12
               + N(9.0 * q + vec2(33.0 * o + 5.0, 15.0 * o + 9.0), 72.0) * 0.035) * a;
    float b = abs(r - jag);
    float taper = pow(1.0 - a, 1.6) * smoothstep(0.0, 0.2, a);
    E += G(b, 0.4 * W) * taper * g;
    C += (1.0 - smoothstep(0.6 * K - px, 0.6 * K + px, b)) * taper * min(g, 1.0) * 0.8;
  }

  float e = 0.6 * INTENSITY * E;
  float hot = clamp(C + 0.55 * smoothstep(6.0, 20.0, e), 0.0, 1.0);
  vec3 lit = 1.0 - exp(-0.9 * e * uColor);
  vec3 rgb = mix(lit, uSecondary, hot);
  float alpha = clamp(max(rgb.r, max(rgb.g, rgb.b)), 0.0, 1.0);

  float span = 0.5 * FADE * uSize.y;
  float fx = smoothstep(0.0, 1.0, min(frag.x, uSize.x - frag.x) / span);
  float fy = smoothstep(0.0, 1.0, min(frag.y, uSize.y - frag.y) / span);
  float k = fx * fy * OPACITY;
  outColor = vec4(rgb * k, alpha * k);
}
`;

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

const SOFTWARE_RENDERERS = /llvmpipe|softpipe|swiftshader|software|swrast/i;

function isSoftwareRenderer(gl: WebGL2RenderingContext): boolean {
  const info = gl.getExtension('WEBGL_debug_renderer_info');
  const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  return SOFTWARE_RENDERERS.test(String(name ?? ''));
}

export function createLightningRenderer(
  canvas: HTMLCanvasElement,
  colour: [number, number, number],
  secondary: [number, number, number],
): EffectRenderer | null {
  const gl = canvas.getContext('webgl2', {
    alpha: true,
    premultipliedAlpha: true,
    antialias: false,
    powerPreference: 'low-power',
  }) as WebGL2RenderingContext | null;
  if (!gl) return null;

  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
  const program = gl.createProgram();
  const release = (buffer?: WebGLBuffer | null) => {
    if (buffer) gl.deleteBuffer(buffer);
    if (program) gl.deleteProgram(program);
    if (vs) gl.deleteShader(vs);
    if (fs) gl.deleteShader(fs);
    gl.getExtension('WEBGL_lose_context')?.loseContext();
  };
  if (!vs || !fs || !program) {
    release();
    return null;
  }
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    release();
    return null;
  }

  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  const position = gl.getAttribLocation(program, 'aPosition');
  const uSize = gl.getUniformLocation(program, 'uSize');
  const uPhase = gl.getUniformLocation(program, 'uPhase');
  const uColor = gl.getUniformLocation(program, 'uColor');
  const uSecondary = gl.getUniformLocation(program, 'uSecondary');

  return {
    software: isSoftwareRenderer(gl),
    draw(time) {
      const w = canvas.width;
      const h = canvas.height;
      gl.viewport(0, 0, w, h);
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
      gl.enableVertexAttribArray(position);
      gl.vertexAttribPointer(position, 2, gl.FLOAT, false, 0, 0);
      gl.uniform2f(uSize, w, h);
      gl.uniform1f(uPhase, lightningPhase(time));
      gl.uniform3f(uColor, ...colour);
      gl.uniform3f(uSecondary, ...secondary);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    },
    dispose() {
      release(buffer);
    },
  };
}
