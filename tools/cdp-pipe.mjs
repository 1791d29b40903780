// A small Chrome DevTools Protocol client over --remote-debugging-pipe: starts Debian's
// headless chromium, opens one page and answers commands sent to it. Used by the
// reference scripts that need more than --dump-dom (the accessibility tree, many
// pages in one browser).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function openBrowser({ chromium = 'chromium', width = 800, height = 600 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'lorimand-cdp-'));
  const proc = spawn(chromium, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--remote-debugging-pipe',
    `--window-size=${width},${height}`, '--force-device-scale-factor=1', `--user-data-dir=${profile}`, 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const out = proc.stdio[3];
  const inp = proc.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const events = [];
  let buffer = Buffer.alloc(0);
  inp.on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    let zero;
    while ((zero = buffer.indexOf(0)) >= 0) {
      const msg = JSON.parse(buffer.subarray(0, zero).toString('utf8'));
      buffer = buffer.subarray(zero + 1);
      if (msg.id && waiting.has(msg.id)) {
        const { resolve, reject } = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (msg.error) reject(new Error(JSON.stringify(msg.error)));
        else resolve(msg.result);
      } else if (msg.method) {
        events.push(msg);
      }
    }
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      out.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => send(method, params, sessionId);
  await page('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  await page('Page.enable');
  await page('Runtime.enable');
  const waitLoad = async () => {
    for (let i = 0; i < 600; i++) {
      const k = events.findIndex((e) => e.method === 'Page.loadEventFired' && e.sessionId === sessionId);
      if (k >= 0) {
        events.splice(k, 1);
        return;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('page did not load');
  };
  return {
    page,
    async navigate(url) {
      events.length = 0;
      await page('Page.navigate', { url });
      await waitLoad();
    },
    async evaluate(expression) {
      const r = await page('Runtime.evaluate', { expression, returnByValue: true });
      if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
      return r.result.value;
    },
    async close() {
      const exited = new Promise((r) => proc.once('exit', r));
      try { await send('Browser.close'); } catch { /* gone */ }
      await Promise.race([exited, new Promise((r) => setTimeout(r, 5000))]);
      proc.kill();
      rmSync(profile, { recursive: true, force: true, maxRetries: 5 });
    },
  };
}
