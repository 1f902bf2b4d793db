import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, openDialog } from '../platform';
import { callQueue, deferred } from '../test/deferred';
import { take } from '../test/take';
import { ConverterStore, NO_FOLDER_MESSAGE, type ConverterConfig } from './converterStore';
import {
  GIF_TO_WEBP,
  HLS_CONVERTER,
  IMAGE_FORMATS,
  IMAGE_TO_WEBP,
  VIDEO_FORMATS,
  VIDEO_TO_WEBP,
  imageFormatConverter,
  videoFormatConverter,
} from './converterConfigs';
import { fileNameOf } from './types';

vi.mock('../platform', () => ({
  invoke: vi.fn(),
  openDialog: vi.fn(),
  convertFileSrc: vi.fn(),
  pathSeparator: vi.fn(() => '/'),
}));

const invokeMock = vi.mocked(invoke);
const dialogMock = vi.mocked(openDialog);

const flush = () => vi.advanceTimersByTimeAsync(0);

async function storeWith<K extends string>(config: ConverterConfig<K>, paths: string[], folder?: string) {
  const store = new ConverterStore(config);
  if (folder !== undefined) {
    dialogMock.mockResolvedValueOnce(folder);
    await store.browseFolder();
  }
  dialogMock.mockResolvedValueOnce(paths);
  await store.addFiles();
  return store;
}

const statuses = (store: ConverterStore) => store.getState().items.map((item) => item.status);

beforeEach(() => {
  vi.useFakeTimers();
  invokeMock.mockReset();
  dialogMock.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('file names', () => {
  it.each([
    ['C:\\Videos\\clip.mp4', 'clip.mp4'],
    ['/home/ana/clip.mp4', 'clip.mp4'],
    ['/home/a\\b/c.mov', 'c.mov'],
    ['C:\\x/y\\z.mkv', 'z.mkv'],
    ['/home/ana/', '/home/ana/'],
    ['plain.gif', 'plain.gif'],
  ])('%s gives %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('Add and Browse', () => {
  it('queues one pending item per path with the folder of the press and sends the Add options', async () => {
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4', '/v/a.mp4'], '/out');
    expect(dialogMock).toHaveBeenLastCalledWith({
      multiple: true,
      filters: [{ name: 'Video', extensions: HLS_CONVERTER.filter.extensions }],
    });
    const items = store.getState().items;
    expect(items).toHaveLength(2);
    expect(items[0]!).toMatchObject({ fileName: 'a.mp4', inputPath: '/v/a.mp4', outputFolder: '/out', status: 'pending', progress: 0 });
    expect(items[0]!.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(items[0]!.id).not.toBe(items[1]!.id);
    expect('outputFormat' in items[0]!).toBe(false);
  });

  it('takes a single text answer as one path and a null or a failed dialog as nothing', async () => {
    const store = new ConverterStore(HLS_CONVERTER);
    dialogMock.mockResolvedValueOnce('/v/one.mp4');
    await store.addFiles();
    dialogMock.mockResolvedValueOnce(null);
    await store.addFiles();
    dialogMock.mockResolvedValueOnce([]);
    await store.addFiles();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    dialogMock.mockRejectedValueOnce('dialog broke');
    await store.addFiles();
    dialogMock.mockResolvedValueOnce(null);
    await store.browseFolder();
    expect(store.getState().items.map((item) => item.fileName)).toEqual(['one.mp4']);
    expect(store.getState().outputFolder).toBe('');
  });

  it('uses the folder and format of the moment Add was pressed', async () => {
    const store = new ConverterStore(videoFormatConverter('Convert Any Video', 'mp4', VIDEO_FORMATS));
    const answer = deferred<string[]>();
    dialogMock.mockReturnValueOnce(answer.promise);
    const adding = store.addFiles();
    store.setFormat('webm');
    dialogMock.mockResolvedValueOnce('/new');
    await store.browseFolder();
    answer.resolve(['/v/a.avi']);
    await adding;
    expect(store.getState().items[0]!).toMatchObject({ outputFormat: 'mp4', outputFolder: '' });
  });

  it('appends to the queue as it stands when the dialog answers, keeping answers and ticks that came meanwhile', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4', '/v/b.mp4'], '/out');
    const [a, b] = take(store.getState().items, 2);
    void store.convertItem(a);
    void store.convertItem(b);

    const answer = deferred<string[]>();
    dialogMock.mockReturnValueOnce(answer.promise);
    const adding = store.addFiles();
    await vi.advanceTimersByTimeAsync(1500);
    calls.pending[0]!.resolve('ok');
    await flush();
    answer.resolve(['/v/c.mp4']);
    await adding;

    const items = store.getState().items;
    expect(items.map((item) => [item.fileName, item.status, item.progress])).toEqual([
      ['a.mp4', 'completed', 100],
      ['b.mp4', 'converting', 30],
      ['c.mp4', 'pending', 0],
    ]);
  });

  it('gives a browsed folder to pending items only', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4', '/v/4.mp4'], '/old');
    const [one, two, three] = take(store.getState().items, 3);
    void store.convertItem(one);
    void store.convertItem(two);
    void store.convertItem(three);
    calls.pending[1]!.resolve('ok');
    calls.pending[2]!.reject('boom');
    await flush();
    dialogMock.mockResolvedValueOnce('/new');
    await store.browseFolder();
    expect(store.getState().items.map((item) => [item.status, item.outputFolder])).toEqual([
      ['converting', '/old'],
      ['completed', '/old'],
      ['error', '/old'],
      ['pending', '/new'],
    ]);
    expect(store.getState().outputFolder).toBe('/new');
  });
});

describe('Convert', () => {
  it('marks an item without a folder as an error without a call or a timer', async () => {
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4']);
    await store.convertItem(store.getState().items[0]!);
    expect(store.getState().items[0]!).toMatchObject({ status: 'error', errorMessage: NO_FOLDER_MESSAGE, progress: 0 });
    expect(invokeMock).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('advances progress to 90 and no further, then 100 on success; the timer stops', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['C:\\in\\a.mp4'], 'C:\\out');
    void store.convertItem(store.getState().items[0]!);
    expect(invokeMock).toHaveBeenCalledWith('convert_to_hls', {
      inputPath: 'C:\\in\\a.mp4',
      outputFolder: 'C:\\out',
      segmentDuration: 10,
    });
    const progress = () => store.getState().items[0]!.progress;
    expect(progress()).toBe(0);
    await vi.advanceTimersByTimeAsync(500);
    expect(progress()).toBe(10);
    await vi.advanceTimersByTimeAsync(4000);
    expect(progress()).toBe(90);
    await vi.advanceTimersByTimeAsync(10000);
    expect(progress()).toBe(90);
    calls.pending[0]!.resolve('Conversion successful! Output: C:\\out\\a');
    await flush();
    expect(store.getState().items[0]!).toMatchObject({ status: 'completed', progress: 100 });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('shows a rejection as an error with progress 0 and keeps folder and path', async () => {
    invokeMock.mockRejectedValueOnce('FFmpeg failed with exit code: Some(1)');
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4'], '/out');
    await store.convertItem(store.getState().items[0]!);
    expect(store.getState().items[0]!).toMatchObject({
      status: 'error',
      progress: 0,
      errorMessage: 'FFmpeg failed with exit code: Some(1)',
      outputFolder: '/out',
      inputPath: '/v/a.mp4',
    });
  });

  it('changes nothing when the item was removed before its answer', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4', '/v/b.mp4'], '/out');
    const [a] = take(store.getState().items, 1);
    void store.convertItem(a);
    await vi.advanceTimersByTimeAsync(1000);
    store.removeItem(a.id);
    calls.pending[0]!.resolve('ok');
    await flush();
    expect(store.getState().items.map((item) => item.fileName)).toEqual(['b.mp4']);
  });

  it.each([
    ['HLS', HLS_CONVERTER, 10, 500],
    ['Video to WebP', VIDEO_TO_WEBP, 10, 500],
    ['any video', videoFormatConverter('t', 'mp4', VIDEO_FORMATS), 10, 500],
    ['Image to WebP', IMAGE_TO_WEBP, 30, 100],
    ['GIF to WebP', GIF_TO_WEBP, 10, 300],
    ['any image', imageFormatConverter('t', 'jpg', IMAGE_FORMATS), 15, 300],
  ])('%s advances by %i every %i ms and stops at exactly 90', async (_name, config, step, period) => {
    invokeMock.mockReturnValue(new Promise(() => {}));
    const store = await storeWith(config, ['/in/a.x'], '/out');
    void store.convertItem(store.getState().items[0]!);
    await vi.advanceTimersByTimeAsync(period - 1);
    expect(store.getState().items[0]!.progress).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState().items[0]!.progress).toBe(step);
    await vi.advanceTimersByTimeAsync(period * (90 / step - 2));
    expect(store.getState().items[0]!.progress).toBe(90 - step);
    await vi.advanceTimersByTimeAsync(period * 5);
    expect(store.getState().items[0]!.progress).toBe(90);
  });
});

describe('Convert All', () => {
  it('converts the pending items one at a time and goes on after a failure', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4'], '/out');
    const run = store.convertAll();
    expect(statuses(store)).toEqual(['converting', 'pending', 'pending']);
    calls.pending[0]!.reject('first failed');
    await flush();
    expect(statuses(store)).toEqual(['error', 'converting', 'pending']);
    calls.pending[1]!.resolve('ok');
    await flush();
    expect(statuses(store)).toEqual(['error', 'completed', 'converting']);
    calls.pending[2]!.resolve('ok');
    await run;
    expect(statuses(store)).toEqual(['error', 'completed', 'completed']);
    expect(calls.calls.map((call) => (call[1] as { inputPath: string }).inputPath)).toEqual([
      '/v/1.mp4',
      '/v/2.mp4',
      '/v/3.mp4',
    ]);
  });

  it('sends the settings of the press to every item of the run; a later Convert sends the new ones', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(VIDEO_TO_WEBP, ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4'], '/out');
    const run = store.convertAll();
    store.setSetting('fps', 2.5);
    store.setSetting('quality', 0);
    calls.pending[0]!.resolve('ok');
    await flush();
    store.removeItem(store.getState().items[2]!.id);
    dialogMock.mockResolvedValueOnce('/v/4.mp4');
    await store.addFiles();
    calls.pending[1]!.resolve('ok');
    await run;
    expect(calls.calls.map((call) => call[1])).toEqual([
      { inputPath: '/v/1.mp4', outputFolder: '/out', fps: 10, quality: 80 },
      { inputPath: '/v/2.mp4', outputFolder: '/out', fps: 10, quality: 80 },
    ]);
    void store.convertItem(store.getState().items[2]!);
    expect(calls.calls[2]![1]).toEqual({ inputPath: '/v/4.mp4', outputFolder: '/out', fps: 2.5, quality: 0 });
  });

  it('skips items that left the queue or stopped being pending, and picks up a folder browsed during the run', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4', '/v/4.mp4']);
    dialogMock.mockResolvedValueOnce('/first');
    await store.browseFolder();
    const [, two, three] = take(store.getState().items, 3);
    const run = store.convertAll();
    void store.convertItem(two); // converted by its row meanwhile
    store.removeItem(three.id);
    dialogMock.mockResolvedValueOnce('/second');
    await store.browseFolder();
    calls.pending[0]!.resolve('ok');
    await flush();
    calls.pending[1]!.resolve('ok');
    await flush();
    calls.pending[2]!.resolve('ok');
    await run;
    expect(calls.calls.map((call) => call[1])).toEqual([
      { inputPath: '/v/1.mp4', outputFolder: '/first', segmentDuration: 10 },
      { inputPath: '/v/2.mp4', outputFolder: '/first', segmentDuration: 10 },
      { inputPath: '/v/4.mp4', outputFolder: '/second', segmentDuration: 10 },
    ]);
  });

  it('marks every taken item as an error at once when no folder is set', async () => {
    const store = await storeWith(HLS_CONVERTER, ['/v/1.mp4', '/v/2.mp4']);
    await store.convertAll();
    expect(statuses(store)).toEqual(['error', 'error']);
    expect(invokeMock).not.toHaveBeenCalled();
  });
});

describe('Retry, Remove, Clear Completed', () => {
  it('Retry puts an item back to pending with its format, folder and progress, and no error', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(imageFormatConverter('t', 'jpg', IMAGE_FORMATS), [], '/out');
    store.setFormat('png');
    dialogMock.mockResolvedValueOnce(['/i/a.bmp']);
    await store.addFiles();
    store.setFormat('gif');
    const item = store.getState().items[0]!;
    void store.convertItem(item);
    calls.pending[0]!.reject('bad quality');
    await flush();
    store.retryItem(item.id);
    const retried = store.getState().items[0]!;
    expect(retried).toEqual({ ...item, status: 'pending', progress: 0 });
    expect('errorMessage' in retried).toBe(false);
    void store.convertItem(retried);
    expect(calls.calls[1]![1]).toEqual({ inputPath: '/i/a.bmp', outputFolder: '/out', outputFormat: 'png', quality: 85 });
  });

  it('an item that failed for want of a folder keeps none through Browse, and takes one after Retry', async () => {
    invokeMock.mockReturnValue(new Promise(() => {}));
    const store = await storeWith(HLS_CONVERTER, ['/v/a.mp4']);
    const { id } = store.getState().items[0]!;
    await store.convertItem(store.findItem(id)!);
    dialogMock.mockResolvedValueOnce('/out');
    await store.browseFolder();
    expect(store.findItem(id)!.outputFolder).toBe('');
    store.retryItem(id);
    dialogMock.mockResolvedValueOnce('/out');
    await store.browseFolder();
    void store.convertItem(store.findItem(id)!);
    expect(store.findItem(id)!.status).toBe('converting');
  });

  it('Remove and Clear Completed keep the others in order', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    const store = await storeWith(HLS_CONVERTER, ['/1', '/2', '/3', '/4', '/5'], '/out');
    const items = store.getState().items;
    void store.convertItem(items[0]!);
    void store.convertItem(items[1]!);
    void store.convertItem(items[2]!);
    calls.pending[0]!.resolve('ok');
    calls.pending[2]!.reject('no');
    await flush();
    store.clearCompleted();
    store.removeItem(items[3]!.id);
    expect(store.getState().items.map((item) => [item.inputPath, item.status])).toEqual([
      ['/2', 'converting'],
      ['/3', 'error'],
      ['/5', 'pending'],
    ]);
  });
});
