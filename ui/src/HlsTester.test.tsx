import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { HlsTester } from './HlsTester';
import { folderOf, makeSegmentRequestRewriter } from './hlsRequests';
import { convertFileSrc, openDialog, pathSeparator } from './platform';
import { take } from './test/take';
import { actAsync } from './test/actAsync';

const players = vi.hoisted(() => [] as FakePlayer[]);
const support = vi.hoisted(() => ({ hls: true }));

interface FakePlayer {
  config: Record<string, unknown>;
  handlers: Record<string, (event: string, data: unknown) => void>;
  loadSource: ReturnType<typeof vi.fn>;
  attachMedia: ReturnType<typeof vi.fn>;
  startLoad: ReturnType<typeof vi.fn>;
  recoverMediaError: ReturnType<typeof vi.fn>;
  destroy: ReturnType<typeof vi.fn>;
  emit(event: string, data?: unknown): void;
}

vi.mock('hls.js/light', () => {
  class FakeHls {
    static isSupported = () => support.hls;
    config: Record<string, unknown>;
    handlers: Record<string, (event: string, data: unknown) => void> = {};
    loadSource = vi.fn();
    attachMedia = vi.fn();
    startLoad = vi.fn();
    recoverMediaError = vi.fn();
    destroy = vi.fn();
    constructor(config: Record<string, unknown>) {
      this.config = config;
      players.push(this as unknown as FakePlayer);
    }
    on(event: string, handler: (event: string, data: unknown) => void) {
      this.handlers[event] = handler;
    }
    emit(event: string, data?: unknown) {
      this.handlers[event]?.(event, data);
    }
  }
  return {
    default: FakeHls,
    Events: { MANIFEST_PARSED: 'hlsManifestParsed', ERROR: 'hlsError' },
    ErrorTypes: { NETWORK_ERROR: 'networkError', MEDIA_ERROR: 'mediaError', OTHER_ERROR: 'otherError' },
  };
});

vi.mock('./platform', () => ({
  invoke: vi.fn(),
  openDialog: vi.fn(),
  convertFileSrc: vi.fn(),
  pathSeparator: vi.fn(),
}));

const ORIGIN = 'http://asset.localhost/';
const toUrl = (path: string) => ORIGIN + encodeURIComponent(path);
const dialogMock = vi.mocked(openDialog);

const loadButton = () => screen.getByText<HTMLButtonElement>('Load & Play');
const stopButton = () => screen.getByText<HTMLButtonElement>('Stop');
const errorBox = () => document.querySelector('.error-box')?.textContent ?? null;
const video = () => document.querySelector('video') as HTMLVideoElement;

async function browse(answer: unknown) {
  dialogMock.mockResolvedValueOnce(answer as string);
  await actAsync(() => {
    fireEvent.click(screen.getByText('Browse'));
  });
}

function click(element: Element) {
  act(() => {
    fireEvent.click(element);
  });
}

function emit(player: FakePlayer, event: string, data?: unknown) {
  act(() => player.emit(event, data));
}

let play: MockInstance<HTMLMediaElement['play']>;
let pause: MockInstance<HTMLMediaElement['pause']>;

beforeEach(() => {
  players.length = 0;
  support.hls = true;
  dialogMock.mockReset();
  vi.mocked(convertFileSrc).mockImplementation(toUrl);
  vi.mocked(pathSeparator).mockReturnValue('/');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined);
  pause = vi.spyOn(HTMLMediaElement.prototype, 'pause').mockImplementation(() => {});
});

afterEach(cleanup);

describe('request rewriting', () => {
  it.each([
    ['/', '/home/ana/out/clip', 'playlist0.ts', '/home/ana/out/clip/playlist0.ts'],
    ['\\', 'D:\\out\\clip', 'playlist3.ts', 'D:\\out\\clip\\playlist3.ts'],
    ['\\', 'D:\\', 'playlist0.ts', 'D:\\\\playlist0.ts'],
    ['/', '/srv/hls', 'sub/x.ts', '/srv/hls/x.ts'],
    ['/', '/srv/hls', 'my%20clip%200.ts', '/srv/hls/my clip 0.ts'],
  ])('with separator %j and folder %j, segment %j is fetched from %j', (separator, folder, uri, file) => {
    const playlistPath = folder + separator + 'playlist.m3u8';
    const playlistUrl = toUrl(playlistPath);
    const rewrite = makeSegmentRequestRewriter({
      playlistUrl,
      segmentFolder: folderOf(playlistPath, separator),
      separator,
      toUrl,
    });
    const xhr = new XMLHttpRequest();
    const open = vi.spyOn(xhr, 'open');
    rewrite(xhr, new URL(uri, playlistUrl).href);
    xhr.open('GET', 'http://elsewhere/', true);
    expect(open).toHaveBeenCalledWith('GET', toUrl(file), true);
    expect(xhr.responseURL).toBe(toUrl(file));
  });

  it('leaves the playlist request alone and keeps a synchronous open synchronous', () => {
    const playlistUrl = toUrl('D:\\out\\clip\\playlist.m3u8');
    expect(playlistUrl.endsWith('D%3A%5Cout%5Cclip%5Cplaylist.m3u8')).toBe(true);
    const rewrite = makeSegmentRequestRewriter({ playlistUrl, segmentFolder: 'D:\\out\\clip', separator: '\\', toUrl });
    const playlistXhr = new XMLHttpRequest();
    // The method is compared, never called, so it needs no object.
    // eslint-disable-next-line @typescript-eslint/unbound-method
    const originalOpen = playlistXhr.open;
    rewrite(playlistXhr, playlistUrl);
    // eslint-disable-next-line @typescript-eslint/unbound-method
    expect(playlistXhr.open).toBe(originalOpen);

    const xhr = new XMLHttpRequest();
    const open = vi.spyOn(xhr, 'open');
    rewrite(xhr, ORIGIN + 'playlist1.ts');
    (xhr.open as (...args: unknown[]) => void)('GET', 'x', false, 'user', 'secret');
    expect(open).toHaveBeenCalledWith('GET', toUrl('D:\\out\\clip\\playlist1.ts'), false);
    expect(vi.mocked(console.log).mock.calls).toEqual([
      ['Original URL:', playlistUrl],
      ['Original URL:', ORIGIN + 'playlist1.ts'],
      ['Converting:', 'playlist1.ts', '->', toUrl('D:\\out\\clip\\playlist1.ts')],
      ['Opening:', toUrl('D:\\out\\clip\\playlist1.ts')],
    ]);
  });
});

describe('HlsTester', () => {
  it('enables Load & Play once a folder is chosen and keeps everything when the dialog is cancelled', async () => {
    render(<HlsTester />);
    expect([loadButton().disabled, stopButton().disabled]).toEqual([true, true]);
    expect(document.querySelector('.playlist-info')).toBeNull();
    expect(errorBox()).toBeNull();
    await browse('/home/ana/out/clip');
    expect(document.querySelector('.playlist-info')!.textContent).toBe('Playlist: /home/ana/out/clip/playlist.m3u8');
    expect(dialogMock).toHaveBeenCalledWith({ directory: true, multiple: false });
    expect(loadButton().disabled).toBe(false);
    await browse(null);
    await browse('');
    expect((document.querySelector('.path-input') as HTMLInputElement).value).toBe('/home/ana/out/clip');
  });

  it('plays through a player with the configured hook and tracks the state table', async () => {
    render(<HlsTester />);
    await browse('/srv/hls');
    click(loadButton());
    expect(players).toHaveLength(1);
    const [player] = take(players, 1);
    const playlistUrl = toUrl('/srv/hls/playlist.m3u8');
    expect(player.config).toMatchObject({ debug: true, enableWorker: true, lowLatencyMode: false });
    expect(typeof player.config['xhrSetup']).toBe('function');
    expect(player.loadSource).toHaveBeenCalledWith(playlistUrl);
    expect(player.attachMedia).toHaveBeenCalledWith(video());
    expect(console.log).toHaveBeenCalledWith('Loading HLS from:', playlistUrl);
    expect(stopButton().disabled).toBe(true);

    emit(player, 'hlsManifestParsed');
    expect(console.log).toHaveBeenCalledWith('Manifest loaded successfully');
    expect(play).toHaveBeenCalled();
    expect([loadButton().disabled, stopButton().disabled]).toEqual([false, false]);

    emit(player, 'hlsError', { type: 'networkError', details: 'fragLoadError', fatal: true });
    expect(errorBox()).toBe('Error: Network error: fragLoadError. Check if playlist.m3u8 exists at: /srv/hls/playlist.m3u8');
    expect(player.startLoad).toHaveBeenCalled();
    expect(stopButton().disabled).toBe(false);

    click(stopButton());
    expect(pause).toHaveBeenCalled();
    expect(player.destroy).toHaveBeenCalledTimes(1);
    expect(stopButton().disabled).toBe(true);
    expect(errorBox()).not.toBeNull();

    click(loadButton());
    expect(errorBox()).toBeNull();
    expect(players).toHaveLength(2);
  });

  it.each([
    [{ type: 'mediaError', details: 'bufferStalledError', fatal: true }, 'Media error: bufferStalledError. Video/audio codec may be incompatible.', 'recoverMediaError'],
    [{ type: 'otherError', details: 'internalException', fatal: true }, 'Fatal error: otherError - internalException', 'destroy'],
    [{ type: 'networkError', details: 'fragLoadError', fatal: false }, null, null],
  ])('handles the player error %j', async (data, message, reaction) => {
    render(<HlsTester />);
    await browse('/srv/hls');
    click(loadButton());
    emit(players[0]!, 'hlsError', data);
    expect(console.error).toHaveBeenCalledWith('HLS Error:', data);
    expect(errorBox()).toBe(message === null ? null : 'Error: ' + message);
    for (const name of ['startLoad', 'recoverMediaError', 'destroy'] as const) {
      expect(players[0]![name]).toHaveBeenCalledTimes(name === reaction ? 1 : 0);
    }
  });

  it('destroys the old player before the next one and on leaving', async () => {
    const { unmount } = render(<HlsTester />);
    await browse('/srv/hls');
    click(loadButton());
    click(loadButton());
    expect(players[0]!.destroy).toHaveBeenCalledTimes(1);
    expect(players[1]!.destroy).not.toHaveBeenCalled();
    unmount();
    expect(players[1]!.destroy).toHaveBeenCalledTimes(1);
  });

  it('reports a refused play, a video error, a load exception and missing HLS support', async () => {
    play.mockRejectedValueOnce(new Error('autoplay refused'));
    render(<HlsTester />);
    await browse('/srv/hls');
    click(loadButton());
    await actAsync(() => players[0]!.emit('hlsManifestParsed'));
    expect(errorBox()).toBe('Error: Failed to play video: autoplay refused');
    expect(stopButton().disabled).toBe(false);

    fireEvent.error(video());
    expect(errorBox()).toBe('Error: Video error: Unknown error');

    vi.mocked(convertFileSrc).mockImplementationOnce(() => {
      throw new Error('no page API');
    });
    click(loadButton());
    expect(errorBox()).toBe('Error: Failed to load video: Error: no page API');

    support.hls = false;
    vi.spyOn(HTMLMediaElement.prototype, 'canPlayType').mockReturnValue('');
    click(loadButton());
    expect(errorBox()).toBe('Error: HLS is not supported in your browser');
  });

  it('falls back to the video element\'s own HLS playback', async () => {
    support.hls = false;
    vi.spyOn(HTMLMediaElement.prototype, 'canPlayType').mockReturnValue('maybe');
    render(<HlsTester />);
    await browse('/srv/hls');
    click(loadButton());
    expect(video().src).toBe(toUrl('/srv/hls/playlist.m3u8'));
    expect(stopButton().disabled).toBe(true);
    fireEvent(video(), new Event('loadedmetadata'));
    expect(stopButton().disabled).toBe(false);
    expect(play).toHaveBeenCalled();
  });
});
