import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { DIST_DIR, launchBrowser, openPage, startServer } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const stub = (page, fn, arg) => page.evaluate(fn, arg);
const pushDialog = (page, answer) => stub(page, (a) => window.__stub.dialogAnswers.push(a), answer);

describe('built page', () => {
  it('is one document, one script, one style sheet and the logo, all under /assets/', () => {
    const html = readFileSync(join(DIST_DIR, 'index.html'), 'utf8');
    const assets = readdirSync(join(DIST_DIR, 'assets'));
    const script = assets.filter((name) => name.endsWith('.js'));
    const style = assets.filter((name) => name.endsWith('.css'));
    const logo = assets.filter((name) => name.endsWith('.webp'));
    assert.deepEqual([script.length, style.length, logo.length, assets.length], [1, 1, 1, 3]);

    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8"/);
    assert.match(html, new RegExp(`<link rel="icon" type="image/webp" href="/assets/${logo[0]}"`));
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    assert.match(html, /<title>Pelmotravine - Media Conversion Tool<\/title>/);
    const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
    const scriptAt = head.indexOf(`<script type="module" crossorigin src="/assets/${script[0]}"></script>`);
    const styleAt = head.indexOf(`<link rel="stylesheet" crossorigin href="/assets/${style[0]}">`);
    assert.ok(scriptAt > 0 && styleAt > scriptAt, 'module script in the head, style sheet after it');
    assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);

    // A VP8X WebP keeps its canvas size, less one, in two 24-bit fields.
    const webp = readFileSync(join(DIST_DIR, 'assets', logo[0]));
    assert.equal(webp.toString('latin1', 12, 16), 'VP8X');
    assert.deepEqual([webp.readUIntLE(24, 3) + 1, webp.readUIntLE(27, 3) + 1], [1080, 1080]);
  });
});

describe('shell in Chromium', () => {
  it('shows the welcome dialog on first start and not after closing it with the box ticked', async () => {
    const { page, logs } = await openPage(browser.context, server.origin, { hideWelcome: false });
    await page.waitForSelector('.modal-overlay');
    // The overlay covers the navigation bar: a press over the bar lands on the overlay.
    await page.click('.modal-checkbox-label');
    await page.mouse.click(5, 5);
    await page.waitForSelector('.modal-overlay', { state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('hideWelcomeModal')), 'true');
    await page.reload();
    await page.waitForSelector('.app-wrapper');
    assert.equal(await page.locator('.modal-overlay').count(), 0);
    assert.deepEqual(logs.filter((log) => log.type === 'pageerror' || log.type === 'error'), []);
    await page.close();
  });

  it('follows the dropdown rules with a real mouse and blocks the context menu', async () => {
    const { page } = await openPage(browser.context, server.origin);
    const open = () =>
      page.evaluate(() => [...document.querySelectorAll('.nav-dropdown')].map((d) => d.classList.contains('open')));
    await page.click('.nav-dropdown-button >> text=Video');
    assert.equal(await page.isVisible('text=Convert Any Video'), true);
    await page.click('.nav-dropdown-button >> text=Image');
    assert.deepEqual(await open(), [false, true]);
    await page.click('text=Convert Any Image');
    assert.deepEqual(await open(), [false, false]);
    assert.equal(await page.textContent('h1'), 'Convert Any Image');
    await page.click('.nav-dropdown-button >> text=Video');
    await page.click('text=HLS Tester');
    assert.deepEqual(await open(), [false, false]);
    assert.equal(await page.textContent('h1'), 'HLS Tester');

    const prevented = await page.evaluate(() => {
      const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector('video').dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    await page.close();
  });

  it('stacks the welcome dialog at 768 px and below only', async () => {
    const { page } = await openPage(browser.context, server.origin, { hideWelcome: false, width: 768 });
    await page.waitForSelector('.modal-container');
    const layout = () =>
      page.evaluate(() => ({
        direction: getComputedStyle(document.querySelector('.modal-container')).flexDirection,
        fullWidthButton:
          document.querySelector('.modal-get-started-btn').getBoundingClientRect().width ===
          document.querySelector('.modal-footer').getBoundingClientRect().width,
      }));
    assert.deepEqual(await layout(), { direction: 'column', fullWidthButton: true });
    await page.setViewportSize({ width: 769, height: 800 });
    assert.deepEqual(await layout(), { direction: 'row', fullWidthButton: false });
    await page.close();
  });
});

describe('conversion queue in Chromium', () => {
  it('runs Convert All one item at a time past a failure and shows the outcome', async () => {
    const { page } = await openPage(browser.context, server.origin);
    await pushDialog(page, ['/videos/first.mp4', '/videos/second.mp4', '/videos/third.mp4']);
    await page.click('text=+ Add Videos');
    await pushDialog(page, '/out');
    await page.click('text=Browse');
    await page.fill('input[type=number]', '');
    assert.equal(await page.inputValue('input[type=number]'), '0');
    await page.fill('input[type=number]', '4');
    await page.click('text=Convert All');

    const answer = (ok, value) =>
      stub(page, ([ok, value]) => {
        const call = window.__stub.pending.shift();
        if (ok) call.resolve(value);
        else call.reject(value);
      }, [ok, value]);
    const badges = () => page.$$eval('.status-badge', (list) => list.map((b) => b.textContent));

    await page.waitForFunction(() => document.querySelector('.progress-text')?.textContent === '10%');
    assert.deepEqual(await badges(), ['Converting...', 'Pending', 'Pending']);
    const failure = 'FFmpeg failed with exit code: Some(1)\n\nError details:\nfirst.mp4: No such file or directory';
    await answer(false, failure);
    await page.waitForFunction(() => document.querySelectorAll('.status-badge')[1].textContent === 'Converting...');
    assert.deepEqual(await badges(), ['\u2717 Error', 'Converting...', 'Pending']);
    assert.equal(await page.textContent('.error-message'), 'FFmpeg failed with exit code: Some(1)\n\nError detai...');
    assert.equal(await page.getAttribute('.error-message', 'title'), failure);
    await answer(true, 'Conversion successful! Output: /out/second');
    await page.waitForFunction(() => document.querySelectorAll('.status-badge')[2].textContent === 'Converting...');
    await answer(true, 'Conversion successful! Output: /out/third');
    await page.waitForFunction(() => document.querySelectorAll('.status-badge')[2].textContent === '\u2713 Completed');
    assert.equal(await page.textContent('.footer'), 'Total: 3 | Pending: 0 | Converting: 0 | Completed: 2');

    const calls = await stub(page, () => window.__stub.calls);
    assert.deepEqual(
      calls.map((call) => call.args),
      ['first', 'second', 'third'].map((stem) => ({
        inputPath: `/videos/${stem}.mp4`,
        outputFolder: '/out',
        segmentDuration: 4,
      })),
    );
    const dialogCalls = await stub(page, () => window.__stub.dialogCalls);
    assert.equal(dialogCalls[0].filters[0].extensions.length, 28);
    assert.deepEqual(dialogCalls[1], { directory: true, multiple: false });

    // The look changes over a 0.2 s transition.
    await page.waitForFunction(() => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Convert All');
      const style = getComputedStyle(button);
      return button.disabled && style.opacity === '0.5' && style.cursor === 'not-allowed';
    });
    await page.close();
  });
});

describe('HLS tester in Chromium', () => {
  let work;
  let folder;

  before(() => {
    work = mkdtempSync(join(tmpdir(), 'pelmo-hls-'));
    folder = join(work, 'my clip');
    mkdirSync(folder);
    execFileSync(
      'ffmpeg',
      [
        '-hide_banner', '-loglevel', 'error',
        '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25',
        '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
        '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25',
        '-c:a', 'aac', '-f', 'hls', '-hls_time', '1', '-hls_list_size', '0',
        join(folder, 'playlist.m3u8'),
      ],
      { stdio: 'inherit' },
    );
  });

  after(() => rmSync(work, { recursive: true, force: true }));

  it('plays a converter-style HLS folder to its end, fetching every segment from the folder', async () => {
    const { page, logs } = await openPage(browser.context, server.origin);
    await page.click('text=HLS Tester');
    await pushDialog(page, folder);
    await page.click('text=Browse');
    assert.equal(await page.textContent('.playlist-info'), `Playlist: ${folder}/playlist.m3u8`);
    await page.click('text=Load & Play');
    await page.waitForFunction(() => !document.querySelector('.btn-secondary').disabled);
    await page.waitForFunction(() => document.querySelector('video').ended, null, { timeout: 30000 });
    assert.ok((await page.evaluate(() => document.querySelector('video').currentTime)) > 3.5);
    assert.equal(await page.locator('.error-box').count(), 0);

    const segments = readdirSync(folder).filter((name) => name.endsWith('.ts')).sort();
    assert.ok(segments.length >= 4, `expected several segments, got ${segments}`);
    const texts = logs.map((log) => log.text);
    assert.ok(texts.some((text) => text.includes('injecting Web Worker')), 'segments are transmuxed in a worker');
    assert.ok(!texts.some((text) => text.includes('fallback to inline')));
    const playlistUrl = `${server.origin}/asset/${encodeURIComponent(folder + '/playlist.m3u8')}`;
    assert.ok(texts.includes(`Loading HLS from: ${playlistUrl}`));
    const originalAt = texts.indexOf(`Original URL: ${playlistUrl}`);
    assert.ok(originalAt >= 0);
    assert.ok(!texts[originalAt + 1]?.startsWith('Converting:'));
    for (const segment of segments) {
      const target = `${server.origin}/asset/${encodeURIComponent(`${folder}/${segment}`)}`;
      assert.ok(texts.includes(`Converting: ${segment} -> ${target}`), `no rewrite of ${segment}`);
      assert.ok(texts.includes(`Opening: ${target}`));
      assert.ok(server.requests.includes(new URL(target).pathname), `${segment} was not fetched`);
    }

    await page.click('text=Stop');
    assert.equal(await page.evaluate(() => document.querySelector('video').currentTime), 0);
    assert.equal(await page.isDisabled('text=Stop'), true);
    await page.close();
  });

  it('reports a folder without a playlist as a network error and leaves Stop disabled', async () => {
    const { page, logs } = await openPage(browser.context, server.origin);
    await page.click('text=HLS Tester');
    await pushDialog(page, work);
    await page.click('text=Browse');
    await page.click('text=Load & Play');
    await page.waitForSelector('.error-box', { timeout: 20000 });
    const text = await page.textContent('.error-box');
    assert.match(text, /^Error: Network error: manifestLoadError\. Check if playlist\.m3u8 exists at: /);
    assert.ok(text.endsWith(`${work}/playlist.m3u8`));
    assert.equal(await page.isDisabled('text=Stop'), true);
    assert.ok(logs.some((log) => log.type === 'error' && log.text.startsWith('HLS Error:')));
    await page.close();
  });
});
