import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { invoke, openDialog } from './platform';
import { callQueue } from './test/deferred';
import { actAsync } from './test/actAsync';

vi.mock('./platform', () => ({
  invoke: vi.fn(),
  openDialog: vi.fn(),
  convertFileSrc: vi.fn((path: string) => 'http://asset.localhost/' + encodeURIComponent(path)),
  pathSeparator: vi.fn(() => '/'),
}));

const invokeMock = vi.mocked(invoke);

/** Mounted as the page mounts it, with React's strict checks. */
const renderApp = () =>
  render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
const dialogMock = vi.mocked(openDialog);

const dropdown = (label: 'Video' | 'Image') =>
  screen.getByText(label, { selector: '.nav-dropdown-button', exact: false }).closest('.nav-dropdown')!;
const button = (label: 'Video' | 'Image') => dropdown(label).querySelector('.nav-dropdown-button')!;
const isOpen = (label: 'Video' | 'Image') => dropdown(label).classList.contains('open');
const heading = () => document.querySelector('.app-wrapper h1')!.textContent;
const active = () => [...document.querySelectorAll('.nav-bar .active')].map((element) => element.textContent);

/** A mouse press: mousedown on the document's listener, then the click. */
function press(element: Element) {
  act(() => {
    fireEvent.mouseDown(element);
    fireEvent.click(element);
  });
}

/** A keyboard activation gives the click alone. */
function activate(element: Element) {
  act(() => {
    fireEvent.click(element);
  });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('hideWelcomeModal', 'true');
  invokeMock.mockReset();
  dialogMock.mockReset();
});

afterEach(cleanup);

describe('navigation', () => {
  it('starts on the HLS converter with "Video to HLS" marked and both dropdowns closed', () => {
    renderApp();
    expect(heading()).toBe('HLS Video Converter');
    expect(active()).toEqual(['Video to HLS']);
    expect([isOpen('Video'), isOpen('Image')]).toEqual([false, false]);
    expect(document.querySelector('.app-wrapper')!.firstElementChild!.className).toBe('nav-bar');
    expect(button('Video').textContent).toBe('Video \u25BC');
  });

  it('follows the mouse rules: toggle, one open at a time, entries select and close', () => {
    renderApp();
    press(button('Video'));
    expect(isOpen('Video')).toBe(true);
    press(button('Video'));
    expect(isOpen('Video')).toBe(false);

    press(button('Video'));
    press(button('Image'));
    expect([isOpen('Video'), isOpen('Image')]).toEqual([false, true]);

    press(screen.getByText('GIF to WebP'));
    expect(heading()).toBe('GIF to Animated WebP Converter');
    expect(isOpen('Image')).toBe(false);
    expect(active()).toEqual(['GIF to WebP']);

    press(button('Video'));
    press(document.querySelector('.nav-brand')!);
    expect(isOpen('Video')).toBe(false);

    press(button('Image'));
    press(screen.getByText('HLS Tester'));
    expect(isOpen('Image')).toBe(false);
    expect(heading()).toBe('HLS Tester');
    expect(active()).toEqual(['HLS Tester']);
  });

  it('keeps dropdowns open on keyboard activation, which gives no mousedown', () => {
    renderApp();
    activate(button('Video'));
    activate(button('Image'));
    expect([isOpen('Video'), isOpen('Image')]).toEqual([true, true]);
    activate(screen.getByText('HLS Tester'));
    expect([isOpen('Video'), isOpen('Image')]).toEqual([true, true]);
    expect(heading()).toBe('HLS Tester');
  });

  it('shows every view for its entry', () => {
    renderApp();
    const views: Array<[string, string]> = [
      ['Video to WebP', 'WebP Image Sequence Converter'],
      ['Convert Any Video', 'Convert Any Video'],
      ['Image to WebP', 'Image to WebP Converter'],
      ['GIF to WebP', 'GIF to Animated WebP Converter'],
      ['Convert Any Image', 'Convert Any Image'],
      ['Video to HLS', 'HLS Video Converter'],
    ];
    for (const [entry, title] of views) {
      press(screen.getByText(entry));
      expect(heading()).toBe(title);
    }
    press(screen.getByText('Convert Any Image'));
    expect(screen.getByRole<HTMLSelectElement>('combobox').value).toBe('jpg');
  });

  it('cancels the context menu everywhere', () => {
    renderApp();
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector('.path-input')!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

describe('view state across switches', () => {
  it('keeps the HLS queue, folder and a running Convert All across switches; other views start afresh', async () => {
    vi.useFakeTimers();
    try {
      const calls = callQueue();
      invokeMock.mockImplementation(calls.fn);
      renderApp();
      dialogMock.mockResolvedValueOnce('/out');
      await actAsync(() => fireEvent.click(screen.getByText('Browse')));
      dialogMock.mockResolvedValueOnce(['/v/1.mp4', '/v/2.mp4']);
      await actAsync(() => fireEvent.click(screen.getByText('+ Add Videos')));
      fireEvent.change(document.querySelector('input[type=number]')!, { target: { value: '6' } });
      await actAsync(() => fireEvent.click(screen.getByText('Convert All')));

      press(screen.getByText('Video to WebP'));
      dialogMock.mockResolvedValueOnce(['/v/x.mp4']);
      await actAsync(() => fireEvent.click(screen.getByText('+ Add Videos')));
      expect(document.querySelectorAll('tbody tr')).toHaveLength(1);

      await act(async () => {
        calls.pending[0]!.resolve('ok');
        await vi.advanceTimersByTimeAsync(1000);
      });
      press(screen.getByText('HLS Tester'));
      press(screen.getByText('Video to HLS'));
      expect((document.querySelector('.path-input') as HTMLInputElement).value).toBe('/out');
      expect((document.querySelector('input[type=number]') as HTMLInputElement).value).toBe('6');
      expect([...document.querySelectorAll('.status-badge')].map((badge) => badge.textContent)).toEqual([
        '\u2713 Completed',
        'Converting...',
      ]);
      expect(document.querySelectorAll('.progress-text')[1]!.textContent).toBe('20%');

      press(screen.getByText('Video to WebP'));
      expect(document.querySelector('.empty-state')).not.toBeNull();
      expect((document.querySelector('.path-input') as HTMLInputElement).value).toBe('');
      expect([...document.querySelectorAll<HTMLInputElement>('input[type=number]')].map((field) => field.value)).toEqual(['10', '80']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('goes on with a Convert All run of a view that was left, sending the rest with the values of the press', async () => {
    const calls = callQueue();
    invokeMock.mockImplementation(calls.fn);
    renderApp();
    press(screen.getByText('Convert Any Image'));
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'png' } });
    dialogMock.mockResolvedValueOnce('/out');
    await actAsync(() => fireEvent.click(screen.getByText('Browse')));
    dialogMock.mockResolvedValueOnce(['/i/a.bmp', '/i/b.bmp']);
    await actAsync(() => fireEvent.click(screen.getByText('+ Add Images')));
    fireEvent.change(document.querySelector('input[type=number]')!, { target: { value: '40' } });
    await actAsync(() => fireEvent.click(screen.getByText('Convert All')));
    press(screen.getByText('Video to HLS'));
    await actAsync(() => calls.pending[0]!.reject('failed'));
    expect(calls.calls.map((call) => call[1])).toEqual([
      { inputPath: '/i/a.bmp', outputFolder: '/out', outputFormat: 'png', quality: 40 },
      { inputPath: '/i/b.bmp', outputFolder: '/out', outputFormat: 'png', quality: 40 },
    ]);
    await actAsync(() => calls.pending[1]!.resolve('ok'));
    press(screen.getByText('Convert Any Image'));
    expect(document.querySelector('.empty-state')).not.toBeNull();
  });

  it('keeps a converter\'s state when its own entry is chosen again', async () => {
    renderApp();
    press(screen.getByText('Image to WebP'));
    dialogMock.mockResolvedValueOnce(['/i/a.png']);
    await actAsync(() => fireEvent.click(screen.getByText('+ Add Images')));
    press(screen.getByText('Image to WebP'));
    expect(document.querySelectorAll('tbody tr')).toHaveLength(1);
  });
});

describe('welcome dialog', () => {
  it.each([
    [null, true],
    ['', true],
    ['true', false],
    ['false', false],
    ['0', false],
  ])('stored value %j shows the dialog: %s', (stored, shown) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem('hideWelcomeModal', stored);
    renderApp();
    expect(document.querySelector('.modal-overlay') !== null).toBe(shown);
  });

  const closers: Array<[string, () => Element]> = [
    ['Get Started', () => screen.getByText('Get Started')],
    ['the close mark', () => screen.getByText('\u00D7')],
    ['the overlay', () => document.querySelector('.modal-overlay')!],
  ];

  it.each(closers)('closing with %s stores "true" only when the box is ticked', (_name, target) => {
    for (const ticked of [false, true]) {
      localStorage.setItem('hideWelcomeModal', '');
      renderApp();
      if (ticked) fireEvent.click(screen.getByRole('checkbox'));
      act(() => {
        fireEvent.click(target());
      });
      expect(document.querySelector('.modal-overlay')).toBeNull();
      expect(localStorage.getItem('hideWelcomeModal')).toBe(ticked ? 'true' : '');
      cleanup();
    }
  });

  it('stays open on clicks inside the box and keys; the label toggles the box; ticking twice stores nothing', () => {
    localStorage.clear();
    renderApp();
    const checkbox = screen.getByRole<HTMLInputElement>('checkbox');
    expect(checkbox.checked).toBe(false);
    for (const inside of ['.modal-brand-column', '.modal-logo', '.modal-message-column', '.modal-text']) {
      fireEvent.click(document.querySelector(inside)!);
    }
    fireEvent.keyDown(document.body, { key: 'Escape' });
    fireEvent.click(screen.getByText("Don't show this again"));
    expect(checkbox.checked).toBe(true);
    fireEvent.click(screen.getByText("Don't show this again"));
    expect(checkbox.checked).toBe(false);
    expect(document.querySelector('.modal-overlay')).not.toBeNull();
    press(screen.getByText('Image to WebP'));
    fireEvent.click(screen.getByText('Get Started'));
    expect(document.querySelector('.modal-overlay')).toBeNull();
    expect(localStorage.getItem('hideWelcomeModal')).toBeNull();
  });
});
