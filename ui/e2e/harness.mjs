// Serves the built page on 127.0.0.1 and drives it in Debian's Chromium with
// the page-side API replaced by a stub that the tests control.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const UI_DIR = resolve(fileURLToPath(new URL('..', import.meta.url)));
export const DIST_DIR = join(UI_DIR, 'dist');
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.webp': 'image/webp',
  '.svg': 'image/svg+xml',
  '.m3u8': 'application/vnd.apple.mpegurl',
  '.ts': 'video/mp2t',
};

function fileResponse(res, path) {
  let body;
  try {
    if (!statSync(path).isFile()) throw new Error('not a file');
    body = readFileSync(path);
  } catch {
    res.writeHead(404, { 'Access-Control-Allow-Origin': '*' });
    res.end('not found');
    return;
  }
  res.writeHead(200, {
    'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
    'Content-Length': body.length,
    'Access-Control-Allow-Origin': '*',
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

/**
 * "/" and "/assets/..." come from dist; "/asset/<one encoded component>" is
 * the stub's local-file scheme: the whole absolute path, percent-encoded.
 */
export async function startServer() {
  const requests = [];
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    requests.push(path);
    if (path.startsWith('/asset/')) {
      let file;
      try {
        file = decodeURIComponent(path.slice('/asset/'.length));
      } catch {
        file = '';
      }
      return fileResponse(res, file);
    }
    const relative = path === '/' ? 'index.html' : decodeURIComponent(path).slice(1);
    const file = normalize(join(DIST_DIR, relative));
    if (!file.startsWith(DIST_DIR + sep)) return fileResponse(res, '');
    return fileResponse(res, file);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** Runs in the page before its own script: the stand-in for the app's start-up script. */
function installStub() {
  const stub = { dialogAnswers: [], dialogCalls: [], calls: [], pending: [], autoAnswer: null };
  window.__stub = stub;
  const invoke = (command, args) =>
    new Promise((resolve, reject) => {
      const call = { command, args, resolve, reject };
      stub.calls.push({ command, args });
      if (stub.autoAnswer) stub.autoAnswer(call);
      else stub.pending.push(call);
    });
  window.__WEBFRAME__ = Object.freeze({
    invoke,
    dialog: Object.freeze({
      open(options) {
        Object.freeze(options);
        stub.dialogCalls.push(options);
        const answer = stub.dialogAnswers.length > 0 ? stub.dialogAnswers.shift() : null;
        return Promise.resolve(answer);
      },
    }),
    convertFileSrc: (path) => `${location.origin}/asset/${encodeURIComponent(path)}`,
    pathSeparator: '/',
    pattern: 'brownfield',
  });
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'pelmo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A fresh page with the stub in place. `hideWelcome` stores the welcome
 * preference first, as a returning user would have it.
 */
export async function openPage(context, origin, { hideWelcome = true, width = 1200, height = 800 } = {}) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  const logs = [];
  page.on('console', (message) => logs.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => logs.push({ type: 'pageerror', text: String(error) }));
  await page.addInitScript(installStub);
  // Only on the tab's first load, so that a reload sees what the page stored.
  await page.addInitScript((hide) => {
    if (sessionStorage.getItem('stubbed')) return;
    sessionStorage.setItem('stubbed', '1');
    if (hide) localStorage.setItem('hideWelcomeModal', 'true');
    else localStorage.removeItem('hideWelcomeModal');
  }, hideWelcome);
  await page.goto(origin + '/');
  await page.waitForSelector('.app-wrapper');
  return { page, logs };
}
