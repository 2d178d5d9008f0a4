// Headless Chromium receiving the scene the bare engine sends (engine_bench's
// offering side: the remote host's test desktop or motion scene, VP8
// 1920x1080, stamped) and playing it in a <video>: the anchor of what an
// operator could use instead of the viewer. Prints the CPU of every Chromium
// process over the window, their PSS at its end, the frames the <video>
// presented per second, and one "RESULT k=v ..." line.
//   node chromium_scene.mjs ENGINE_BENCH SECONDS desktop|motion FPS
// Needs chromium and playwright-core (npm install in tests/interop); run it
// inside scripts/in-netns.sh. Exit 77 = cannot run here.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [bench, secsArg, scene = 'desktop', fps = '30'] = process.argv.slice(2);
const secs = +(secsArg || 60);
const say = (...a) => console.error('[chromium]', ...a);
const chromiumPath = process.env.QORA_CHROMIUM || '/usr/bin/chromium';
const na = why => { console.log(`chromium n/a: ${why}`); process.exit(77); };

if (!bench || !fs.existsSync(bench)) na('engine_bench missing');
if (!fs.existsSync(chromiumPath)) na(`no Chromium at ${chromiumPath}`);
let chromium;
try {
  ({ chromium } = createRequire(path.join(here, '../../tests/interop/package.json'))('playwright-core'));
} catch (e) { na('playwright-core is not installed (npm install in tests/interop)'); }

const html = fs.readFileSync(path.join(here, 'chromium_page.html'));
const server = http.createServer((req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(html); });
await new Promise(r => server.listen(0, '127.0.0.1', r));

const hz = 100;  // USER_HZ on Linux
const sleep = ms => new Promise(r => setTimeout(r, ms));
// Every process below the browser (renderer, GPU, network and audio helpers).
function tree(root) {
  const parent = new Map();
  for (const p of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(p)) continue;
    try {
      const st = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      parent.set(+p, +st.slice(st.lastIndexOf(')') + 2).split(' ')[1]);
    } catch { }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [p, pp] of parent) if (pp === out[i]) out.push(p);
  return out;
}
function ticks(pids) {
  let t = 0;
  for (const p of pids) {
    try {
      const st = fs.readFileSync(`/proc/${p}/stat`, 'utf8').slice(0).split(') ')[1].split(' ');
      t += +st[11] + +st[12];
    } catch { }
  }
  return t;
}
function pssMiB(pids) {
  let kb = 0;
  for (const p of pids) {
    try {
      const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'));
      if (m) kb += +m[1];
    } catch { }
  }
  return kb / 1024;
}

const offerer = spawn(bench, ['--offerer', `scene:${scene}:${fps}`, String(secs), '0', '1'],
  { stdio: ['pipe', 'pipe', 'ignore'] });
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qora-chromium-bench-'));
const flags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns', '--autoplay-policy=no-user-gesture-required',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', '--window-size=1920,1080',
  // A page nobody looks at must not be throttled: it stands for one on screen.
  '--disable-renderer-backgrounding', '--disable-background-timer-throttling',
  '--disable-backgrounding-occluded-windows',
];
let ctx, code = 1;
try {
  ctx = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args: flags, viewport: { width: 1920, height: 1080 } });
  const page = ctx.pages()[0] || await ctx.newPage();
  await page.exposeFunction('toDriver', line => {
    if (line.startsWith('log ')) { say(line.slice(4)); return; }
    offerer.stdin.write(line + '\n');
  });
  // The engine may offer before the page is ready: its lines wait, in order.
  let ready = false;
  const early = [];
  const toPage = line => page.evaluate(l => window.fromDriver(l), line).catch(e => say('evaluate failed:', e.message));
  readline.createInterface({ input: offerer.stdout }).on('line', line => { if (ready) toPage(line); else early.push(line); });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.evaluate(() => window.start());
  ready = true;
  for (const line of early.splice(0)) await toPage(line);
  const t0 = Date.now();
  let s = { frames: 0 };
  while (s.frames === 0 && Date.now() - t0 < 60000) { await sleep(100); s = await page.evaluate(() => window.summary()); }
  if (s.frames === 0) throw new Error('no frame in 60 s');
  await sleep(5000);  // settle, as the viewer's run does
  // The browser: the process whose command line names our profile and no --type.
  const browser = fs.readdirSync('/proc').filter(p => /^\d+$/.test(p)).find(p => {
    try {
      const c = fs.readFileSync(`/proc/${p}/cmdline`, 'utf8');
      return c.includes(profile) && !c.includes('--type=');
    } catch { return false; }
  });
  if (!browser) throw new Error('browser process not found');
  const start = await page.evaluate(() => window.summary());
  const pids0 = tree(+browser), t1 = ticks(pids0);
  const w0 = Date.now();
  await sleep(secs * 1000);
  const pids = tree(+browser), t2 = ticks(pids), end = await page.evaluate(() => window.summary());
  const dt = (Date.now() - w0) / 1000;
  const cpu = (t2 - t1) / hz / dt * 100, pss = pssMiB(pids);
  const pfps = (end.frames - start.frames) / dt, dfps = (end.decoded - start.decoded) / dt;
  console.log(`headless Chromium, ${scene} scene, ${fps} fps, ${secs} s: ${dfps.toFixed(2)} frames decoded/s, ` +
    `${pfps.toFixed(2)} presented/s ` +
    `(${end.width}x${end.height}), CPU ${cpu.toFixed(1)}% of a core over ${pids.length} processes, PSS ${pss.toFixed(0)} MiB`);
  console.log(`RESULT fps=${pfps.toFixed(2)} decoded_fps=${dfps.toFixed(2)} cpu=${cpu.toFixed(1)} pss_mib=${pss.toFixed(1)}`);
  code = 0;
} catch (e) {
  console.log(`chromium n/a: ${e.message}`);
} finally {
  offerer.stdin.write('quit\n');
  if (ctx) await ctx.close().catch(() => {});
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  setTimeout(() => offerer.kill('SIGTERM'), 15000).unref();
}
process.exitCode = code;
