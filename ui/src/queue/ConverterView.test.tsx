import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, openDialog } from '../platform';
import { ConverterView } from './ConverterView';
import { ConverterStore } from './converterStore';
import { take } from '../test/take';
import { actAsync } from '../test/actAsync';
import { callQueue } from '../test/deferred';
import { statusLabel } from './types';
import { GIF_TO_WEBP, HLS_CONVERTER, IMAGE_TO_WEBP, VIDEO_FORMATS, VIDEO_TO_WEBP, videoFormatConverter } from './converterConfigs';

vi.mock('../platform', () => ({
  invoke: vi.fn(),
  openDialog: vi.fn(),
  convertFileSrc: vi.fn(),
  pathSeparator: vi.fn(() => '/'),
}));

// Every drawing of a queue row asks for its status label once, so the calls
// count the rows drawn.
vi.mock('./types', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./types')>();
  return { ...actual, statusLabel: vi.fn(actual.statusLabel) };
});

const invokeMock = vi.mocked(invoke);
const dialogMock = vi.mocked(openDialog);

async function click(element: Element) {
  await actAsync(() => {
    fireEvent.click(element);
  });
}

async function addAndBrowse(paths: string[], folder?: string) {
  if (folder !== undefined) {
    dialogMock.mockResolvedValueOnce(folder);
    await click(screen.getByText('Browse'));
  }
  dialogMock.mockResolvedValueOnce(paths);
  await click(screen.getByText(/^\+ Add/));
}

const rows = () => screen.getAllByRole('row').slice(1);
const footer = () => document.querySelector('.footer')!.textContent;

beforeEach(() => {
  invokeMock.mockReset();
  dialogMock.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('converter screen', () => {
  it('shows the empty state, the footer and the disabled bulk buttons of an empty queue', () => {
    render(<ConverterView store={new ConverterStore(HLS_CONVERTER)} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('HLS Video Converter');
    expect(document.querySelector('.empty-state')!.textContent).toBe(
      'No videos added yet. Click "Add Videos" to get started.',
    );
    expect(footer()).toBe('Total: 0 | Pending: 0 | Converting: 0 | Completed: 0');
    expect(screen.getByText('Convert All')).toHaveProperty('disabled', true);
    expect(screen.getByText('Clear Completed')).toHaveProperty('disabled', true);
    expect(screen.getByText('Browse')).toHaveProperty('disabled', false);
    const field = document.querySelector('input[type=number]')!;
    expect([field.getAttribute('min'), field.getAttribute('max'), field.hasAttribute('step')]).toEqual(['2', '30', false]);
    expect((field as HTMLInputElement).value).toBe('10');
  });

  it.each([
    [IMAGE_TO_WEBP, 'Image to WebP Converter', '+ Add Images', 'No images added yet. Click "Add Images" to get started.'],
    [GIF_TO_WEBP, 'GIF to Animated WebP Converter', '+ Add GIFs', 'No GIFs added yet. Click "Add GIFs" to get started.'],
  ])('uses each view\'s own texts', (config, title, add, empty) => {
    render(<ConverterView store={new ConverterStore(config)} />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(screen.getByText(add)).toBeTruthy();
    expect(document.querySelector('.empty-state')!.textContent).toBe(empty);
  });

  it('draws each status with its label, colour, progress and actions, and counts them in the footer', async () => {
    // The progress timer must not tick while the rows are read.
    vi.useFakeTimers();
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    render(<ConverterView store={new ConverterStore(VIDEO_TO_WEBP)} />);
    await addAndBrowse(['C:\\Videos\\clip.mp4', '/v/b.mp4', '/v/c.mp4', '/v/d.mp4'], '/out');
    await click(within(rows()[0]!).getByText('Convert'));
    await click(within(rows()[1]!).getByText('Convert'));
    await click(within(rows()[2]!).getByText('Convert'));
    await actAsync(() => {
      calls.pending[1]!.resolve('ok');
      calls.pending[2]!.reject('x'.repeat(60));
    });

    const cells = (row: HTMLElement) => [...row.querySelectorAll('td')];
    const [converting, completed, failed, pending] = take(rows(), 4);
    expect(cells(converting)[0]!.textContent).toBe('clip.mp4');
    expect(cells(converting)[0]!.title).toBe('C:\\Videos\\clip.mp4');
    const badge = (row: HTMLElement) => row.querySelector<HTMLElement>('.status-badge')!;
    expect([converting, completed, failed, pending].map((row) => [badge(row).textContent, badge(row).style.backgroundColor])).toEqual([
      ['Converting...', 'rgb(0, 123, 255)'],
      ['\u2713 Completed', 'rgb(40, 167, 69)'],
      ['\u2717 Error', 'rgb(220, 53, 69)'],
      ['Pending', 'rgb(108, 117, 125)'],
    ]);
    expect([converting, completed, failed, pending].map((row) => cells(row)[3]!.textContent)).toEqual(['0%', '100%', '-', '-']);
    expect(completed.querySelector<HTMLElement>('.progress-bar')!.style.width).toBe('100%');
    expect([converting, completed, failed, pending].map((row) => within(cells(row)[4]!).queryAllByRole('button').map((b) => b.textContent))).toEqual([
      [],
      ['Remove'],
      ['Retry', 'Remove'],
      ['Convert', 'Remove'],
    ]);
    const error = failed.querySelector<HTMLElement>('.error-message')!;
    expect(error.textContent).toBe('x'.repeat(50) + '...');
    expect(error.title).toBe('x'.repeat(60));
    expect(footer()).toBe('Total: 4 | Pending: 1 | Converting: 1 | Completed: 1');
    expect(screen.getByText('Clear Completed')).toHaveProperty('disabled', false);
  });

  it('shows "Not set" for an item without a folder and its short error text with the ellipsis', async () => {
    render(<ConverterView store={new ConverterStore(HLS_CONVERTER)} />);
    await addAndBrowse(['/v/a.mp4']);
    expect(rows()[0]!.querySelector('.folder-cell')!.textContent).toBe('Not set');
    await click(screen.getByText('Convert'));
    expect(rows()[0]!.querySelector('.error-message')!.textContent).toBe('Please select output folder first...');
    expect(invokeMock).not.toHaveBeenCalled();
  });

  it.each([
    ['', 0, '0'],
    ['2.5', 2.5, '2.5'],
    ['-3', -3, '-3'],
    ['45', 45, '45'],
  ])('a segment-duration field holding "%s" sends %s', async (typed, sent, shown) => {
    invokeMock.mockReturnValue(new Promise(() => {}));
    render(<ConverterView store={new ConverterStore(HLS_CONVERTER)} />);
    await addAndBrowse(['/v/a.mp4'], '/out');
    const field = document.querySelector<HTMLInputElement>('input[type=number]')!;
    fireEvent.change(field, { target: { value: typed } });
    expect(field.value).toBe(shown);
    await click(screen.getByText('Convert'));
    expect(invokeMock).toHaveBeenCalledWith('convert_to_hls', { inputPath: '/v/a.mp4', outputFolder: '/out', segmentDuration: sent });
  });

  it('fixes the chosen format on each item and shows it in upper case', async () => {
    invokeMock.mockReturnValue(new Promise(() => {}));
    render(<ConverterView store={new ConverterStore(videoFormatConverter('Convert Any Video', 'mp4', VIDEO_FORMATS))} />);
    const select = screen.getByRole<HTMLSelectElement>('combobox');
    expect(select.value).toBe('mp4');
    expect([...select.options].map((option) => option.textContent)).toEqual(VIDEO_FORMATS.map((format) => format.label));
    await addAndBrowse(['/v/a.avi'], '/out');
    fireEvent.change(select, { target: { value: 'mpg' } });
    await addAndBrowse(['/v/b.avi']);
    fireEvent.change(select, { target: { value: 'webm' } });
    expect([...screen.getAllByRole('columnheader')].map((th) => th.textContent)).toEqual([
      'File Name', 'Output Folder', 'Format', 'Status', 'Progress', 'Actions',
    ]);
    expect(rows().map((row) => row.querySelectorAll('td')[2]!.textContent)).toEqual(['MP4', 'MPG']);
    await click(screen.getAllByText('Convert')[1]!);
    expect(invokeMock).toHaveBeenLastCalledWith('convert_video_format', { inputPath: '/v/b.avi', outputFolder: '/out', outputFormat: 'mpg' });
  });

  it('draws again only the row whose item changed', async () => {
    vi.useFakeTimers();
    invokeMock.mockReturnValue(new Promise(() => {}));
    render(<ConverterView store={new ConverterStore(HLS_CONVERTER)} />);
    await addAndBrowse(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4'], '/out');
    const drawn = vi.mocked(statusLabel);
    drawn.mockClear();
    await click(within(rows()[1]!).getByText('Convert'));
    expect(drawn.mock.calls).toEqual([['converting']]);
    drawn.mockClear();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(rows()[1]!.querySelector('.progress-text')!.textContent).toBe('10%');
    expect(drawn.mock.calls).toEqual([['converting']]);
    drawn.mockClear();
    await click(within(rows()[2]!).getByText('Remove'));
    expect(drawn.mock.calls).toEqual([]);
    expect(footer()).toBe('Total: 2 | Pending: 1 | Converting: 1 | Completed: 0');
  });
});
