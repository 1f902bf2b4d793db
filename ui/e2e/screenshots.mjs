// Screenshots of every view, an open dropdown and the welcome dialog, at
// 1200x800 and 700 px wide, into ui/screenshots/ for a person to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { UI_DIR, launchBrowser, openPage, startServer } from './harness.mjs';

const OUT = join(UI_DIR, 'screenshots');
const SIZES = [
  { width: 1200, height: 800 },
  { width: 700, height: 800 },
];
const VIEWS = [
  ['hls', 'Video', 'Video to HLS', ['/home/ana/Videos/holiday trip 2024.mp4', '/home/ana/Videos/interview.mov', '/home/ana/Videos/a-very-long-file-name-for-the-ellipsis-check-recording.mkv', '/home/ana/Videos/clip.webm']],
  ['webp-converter', 'Video', 'Video to WebP', ['/v/intro.mp4', '/v/outro.mp4', '/v/broken.avi', '/v/next.mkv']],
  ['video-universal', 'Video', 'Convert Any Video', ['/v/intro.mp4', '/v/outro.mp4', '/v/broken.avi', '/v/next.mkv']],
  ['image-to-webp', 'Image', 'Image to WebP', ['/i/photo.jpg', '/i/scan.png', '/i/raw.cr2', '/i/icon.ico']],
  ['gif-to-webp', 'Image', 'GIF to WebP', ['/g/cat.gif', '/g/dog.gif', '/g/bad.gif', '/g/fish.gif']],
  ['image-universal', 'Image', 'Convert Any Image', ['/i/photo.jpg', '/i/scan.png', '/i/raw.cr2', '/i/icon.ico']],
];

async function fillQueue(page, paths) {
  await page.evaluate((answers) => window.__stub.dialogAnswers.push(...answers), [
    paths,
    '/home/ana/Converted/output folder with a long name',
  ]);
  await page.click('text=/^\\+ Add/');
  await page.click('text=Browse');
  const convertRow = (index) => page.locator('tbody tr').nth(index).locator('.btn-convert').click();
  await convertRow(0);
  await convertRow(1);
  await convertRow(2);
  await page.evaluate(() => {
    const [first, second, third] = window.__stub.pending;
    void first;
    second.resolve('Conversion successful!');
    third.reject('FFmpeg failed with exit code: Some(1)\n\nError details:\nInvalid data found when processing input');
  });
  await page.waitForTimeout(1200);
  // Clicking the row buttons may have scrolled the table sideways.
  await page.evaluate(() => {
    document.querySelector('.table-container').scrollLeft = 0;
  });
}

async function main() {
  mkdirSync(OUT, { recursive: true });
  const work = mkdtempSync(join(tmpdir(), 'pelmo-shots-'));
  const folder = join(work, 'clip');
  mkdirSync(folder);
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25',
    '-f', 'lavfi', '-i', 'sine', '-t', '6', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac',
    '-f', 'hls', '-hls_time', '2', '-hls_list_size', '0', join(folder, 'playlist.m3u8'),
  ]);
  const server = await startServer();
  const browser = await launchBrowser();
  try {
    for (const size of SIZES) {
      const suffix = `${size.width}`;
      for (const [id, menu, entry, paths] of VIEWS) {
        const { page } = await openPage(browser.context, server.origin, size);
        await page.click(`.nav-dropdown-button >> text=${menu}`);
        await page.click(`text=${entry}`);
        await fillQueue(page, paths);
        await page.screenshot({ path: join(OUT, `${id}-${suffix}.png`), fullPage: true });
        if (id === 'hls') {
          await page.click('.nav-dropdown-button >> text=Video');
          await page.waitForTimeout(300);
          await page.screenshot({ path: join(OUT, `dropdown-${suffix}.png`) });
        }
        await page.close();
      }

      const { page } = await openPage(browser.context, server.origin, size);
      await page.click('text=HLS Tester');
      await page.screenshot({ path: join(OUT, `tester-empty-${suffix}.png`), fullPage: true });
      await page.evaluate((path) => window.__stub.dialogAnswers.push(path), folder);
      await page.click('text=Browse');
      await page.click('text=Load & Play');
      await page.waitForFunction(() => document.querySelector('video').currentTime > 1.5, null, { timeout: 20000 });
      await page.evaluate(() => document.querySelector('video').pause());
      await page.screenshot({ path: join(OUT, `tester-${suffix}.png`), fullPage: true });
      await page.close();

      const welcome = await openPage(browser.context, server.origin, { ...size, hideWelcome: false });
      await welcome.page.waitForSelector('.modal-container');
      await welcome.page.waitForTimeout(300);
      await welcome.page.screenshot({ path: join(OUT, `welcome-${suffix}.png`) });
      await welcome.page.close();
    }
  } finally {
    await browser.close();
    await server.close();
    rmSync(work, { recursive: true, force: true });
  }
  console.log(`screenshots written to ${OUT}`);
}

await main();
