#!/usr/bin/env node
// Drives the headless bridge host through a player's main path: initialize, download the client
// with a progress bar, start the game, look at it, stop it. Prints each step; exits non-zero when a
// step does not end as a player would expect.
//
//   node drive-bridge.mjs /path/to/launcher-bridge
// The environment (configuration URL, CA file, folders) is passed on to the host unchanged.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const hostPath = process.argv[2];
if (!hostPath) {
  console.error('usage: drive-bridge.mjs LAUNCHER_BRIDGE');
  process.exit(2);
}

const host = spawn(hostPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const pending = new Map();
let nextId = 1;
let lastBar = 0;
let lastLine = 0;

function formatBytes(n) {
  const units = ['B', 'KiB', 'MiB', 'GiB'];
  let u = 0;
  while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
  return `${n.toFixed(u === 0 ? 0 : 1)} ${units[u]}`;
}

function drawProgress(p, force = false) {
  const now = Date.now();
  if (!force && now - lastBar < 100) return;
  lastBar = now;
  const pct = Math.max(0, Math.min(100, p.percent || 0));
  const width = 30;
  const filled = Math.round((pct / 100) * width);
  const bar = '#'.repeat(filled) + '-'.repeat(width - filled);
  const line = `  [${bar}] ${pct.toFixed(1).padStart(5)}%  ${formatBytes(p.downloadedBytes || 0)} / ${formatBytes(p.totalBytes || 0)}` +
    `  ${formatBytes(p.bytesPerSecond || 0)}/s  files ${p.downloadedFiles || 0}/${p.totalFiles || 0}`;
  if (process.stdout.isTTY) process.stdout.write(`\r${line}\x1b[K`);
  else if (force || now - lastLine >= 2000) { lastLine = now; process.stdout.write(`${line}\n`); }
}

let lastProgress = null;
readline.createInterface({ input: host.stdout }).on('line', (line) => {
  let msg;
  try { msg = JSON.parse(line); } catch { return; }
  if (msg.event === 'client-download-progress') {
    lastProgress = msg.payload;
    drawProgress(msg.payload);
    return;
  }
  const waiter = pending.get(msg.id);
  if (!waiter) return;
  pending.delete(msg.id);
  if ('error' in msg) waiter.reject(new Error(msg.error));
  else waiter.resolve(msg.result);
});

function call(method, ...args) {
  const id = nextId++;
  host.stdin.write(JSON.stringify({ id, method, args }) + '\n');
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { pending.delete(id); reject(new Error(`${method} timed out`)); }, 10 * 60 * 1000);
    pending.set(id, {
      resolve: (v) => { clearTimeout(timer); resolve(v); },
      reject: (e) => { clearTimeout(timer); reject(e); },
    });
  });
}

function expect(what, got, want) {
  if (got !== want) throw new Error(`${what}: expected ${want}, got ${got}`);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

try {
  const identity = await call('GetLauncherIdentity');
  console.log(`launcher: ${identity.displayName} (${identity.gameSlug}), version ${await call('GetAppVersion')}`);

  let state = await call('InitializeLauncher');
  console.log(`initialize: ${state.state} - ${state.message}`);
  console.log(`  server: ${state.serverStatus?.status} (${state.serverStatus?.message}), install folder: ${state.installPath}`);
  if (state.state === 'ERROR') throw new Error(`initialization failed: ${state.message}`);

  if (state.state !== 'READY_TO_PLAY') {
    const m = state.clientManifest || {};
    console.log(`download: client ${m.version}, ${m.filesCount} files, ${formatBytes(m.totalBytes || 0)}`);
    state = await call('RunClientAction');
    if (lastProgress) drawProgress(lastProgress, true);
    if (process.stdout.isTTY) process.stdout.write('\n');
    console.log(`download finished: ${state.state} - ${state.message}`);
    expect('state after the download', state.state, 'READY_TO_PLAY');
  }

  state = await call('LaunchGame');
  console.log(`launch: ${state.state} - ${state.message} (pid ${state.gameLaunch?.processId})`);
  expect('state after the launch', state.state, 'LAUNCHING_GAME');
  await sleep(1000);
  let status = await call('GetGameStatus');
  console.log(`game status: running=${status.running} pid=${status.processId ?? '-'} - ${status.message}`);
  expect('game running', status.running, true);

  const stopped = await call('StopGame');
  console.log(`stop: ${stopped.success ? 'ok' : 'failed'} - ${stopped.message}`);
  expect('stop succeeded', stopped.success, true);
  status = await call('GetGameStatus');
  console.log(`game status: running=${status.running} - ${status.message}`);
  expect('game running after stop', status.running, false);
  console.log('the sample game was started and stopped');
  host.stdin.end();
} catch (err) {
  console.error(`drive-bridge: ${err.message}`);
  host.kill('SIGTERM');
  process.exitCode = 1;
}
