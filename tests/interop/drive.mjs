// Runs the Chromium interop test: headless Chromium (Debian's package, driven
// by playwright-core) offers; the engine answers in the answerer program.
//   node drive.mjs <answerer-binary> [seconds]
// Exit 0 = pass, 1 = fail, 77 = cannot run here (no Chromium or no playwright-core).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [answererPath, secondsArg] = process.argv.slice(2);
const seconds = +(secondsArg || 60);
const t0 = Date.now();
const say = (...a) => console.error(`[driver ${String(Date.now() - t0).padStart(6)} ms]`, ...a);
const chromiumPath = process.env.QORA_CHROMIUM || '/usr/bin/chromium';

if (!answererPath || !fs.existsSync(answererPath)) { say('answerer program missing'); process.exit(1); }
if (!fs.existsSync(chromiumPath)) { say('no Chromium at', chromiumPath, '- skipped'); process.exit(77); }
let chromium;
try { ({ chromium } = await import('playwright-core')); } catch (e) {
  say('playwright-core is not installed (npm install in tests/interop) - skipped'); process.exit(77);
}

// The page, served on loopback only.
const html = fs.readFileSync(path.join(here, 'page.html'));
const server = http.createServer((req, res) => { res.writeHead(200, { 'content-type': 'text/html' }); res.end(html); });
await new Promise(r => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;

const answerer = spawn(answererPath, [String(seconds)], { stdio: ['pipe', 'pipe', 'inherit'] });
const answererExit = new Promise(r => answerer.on('exit', code => r(code)));
let result = null;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qora-chromium-'));
const flags = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns', '--autoplay-policy=no-user-gesture-required',
  '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream',
];
let ctx, code = 1;
try {
  ctx = await chromium.launchPersistentContext(profile, { executablePath: chromiumPath, headless: true, args: flags });
  const page = ctx.pages()[0] || await ctx.newPage();
  page.on('pageerror', e => say('page error:', e.message));
  await page.exposeFunction('toDriver', line => {
    if (line.startsWith('log ')) { say('page:', line.slice(4)); return; }
    answerer.stdin.write(line + '\n');
  });
  readline.createInterface({ input: answerer.stdout }).on('line', async line => {
    if (line.startsWith('result ')) { result = line; say(line); return; }
    await page.evaluate(l => window.fromDriver(l), line).catch(e => say('evaluate failed:', e.message));
  });
  await page.goto(url);
  // QORA_INTEROP_CODEC=H264|VP9 makes the page prefer that codec (default: Chromium's order, VP8 first).
  await page.evaluate(c => window.start(c), process.env.QORA_INTEROP_CODEC || '');
  const watchdog = setTimeout(() => { say('TIMEOUT'); answerer.kill('SIGTERM'); }, (seconds + 30) * 1000);
  // The page's own echoes finish independently of the answerer's checks.
  let summary = null;
  while (Date.now() - t0 < (seconds + 20) * 1000) {
    summary = await page.evaluate(() => window.summary()).catch(() => summary);
    if (result && summary && summary.echoPending === 0 && summary.echoOk >= 4) break;
    if (result && result.startsWith('result FAIL')) break;
    await new Promise(r => setTimeout(r, 200));
  }
  answerer.stdin.write('quit\n');
  const answererCode = await answererExit;
  clearTimeout(watchdog);
  say('page summary:', JSON.stringify(summary));
  const pageOk = summary && summary.echoPending === 0 && summary.echoBad === 0 && summary.echoOk >= 4 &&
    summary.engineChannels === 4;
  code = answererCode === 0 && pageOk ? 0 : 1;
  say(code === 0 ? 'PASS' : 'FAIL', `(answerer exit ${answererCode}, page ${pageOk ? 'ok' : 'not ok'})`);
} catch (e) {
  say('driver failed:', e.message);
  answerer.kill('SIGTERM');
} finally {
  if (ctx) await ctx.close().catch(() => {});
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
process.exit(code);
