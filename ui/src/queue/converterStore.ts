import { chooseFolder } from '../chooseFolder';
import { invoke, openDialog, type DialogFilter } from '../platform';
import {
  fileNameOf,
  type BadgeColors,
  type ConversionItem,
  type FormatOption,
} from './types';

/** The values of a view's number fields, by field key. */
export type Settings<K extends string> = Readonly<Record<K, number>>;

export interface NumberField<K extends string> {
  key: K;
  label: string;
  min: string;
  max: string;
  /** The text after the field. */
  suffix: string;
  initial: number;
}

/**
 * What makes one converter view different from the others. `K` is the union
 * of its number fields' keys, so `args` can read only settings that exist.
 */
export interface ConverterConfig<K extends string = string> {
  title: string;
  command: string;
  addLabel: string;
  emptyText: string;
  filter: DialogFilter;
  badges: BadgeColors;
  /** Progress added per tick, and the tick period; the step divides 90. */
  progressStep: number;
  progressPeriodMs: number;
  fields: readonly NumberField<K>[];
  /** Present only in the views that let the user pick the output format. */
  formats?: readonly FormatOption[];
  defaultFormat?: string;
  /** The command's argument object, in the order the command reads it. */
  args(item: ConversionItem, settings: Settings<K>): Record<string, unknown>;
}

/** Checks a configuration and takes its settings' keys from its fields. */
export function converterConfig<const K extends string = never>(config: ConverterConfig<K>): ConverterConfig<K> {
  return config;
}

export interface ConverterState<K extends string = string> {
  items: readonly ConversionItem[];
  outputFolder: string;
  settings: Settings<K>;
  format: string;
}

export const NO_FOLDER_MESSAGE = 'Please select output folder first';
const PROGRESS_CEILING = 90;

/** A newly queued file; `format` only in the views that let the user pick one. */
function pendingItem(path: string, outputFolder: string, format: string | undefined): ConversionItem {
  const item: ConversionItem = {
    id: crypto.randomUUID(),
    fileName: fileNameOf(path),
    inputPath: path,
    outputFolder,
    status: 'pending',
    progress: 0,
  };
  if (format !== undefined) item.outputFormat = format;
  return item;
}

/**
 * One converter view's queue, folder and settings. The state is replaced,
 * never changed in place, and every change starts from the current value, so
 * command answers, timer ticks and dialog answers that interleave lose none of
 * one another's changes. The store outlives its view: a conversion or a
 * Convert All run that a left view started keeps working on it.
 */
export class ConverterStore<K extends string = string> {
  private state: ConverterState<K>;
  private readonly listeners = new Set<() => void>();

  constructor(readonly config: ConverterConfig<K>) {
    // Complete: K is the union of the fields' keys.
    const settings = Object.fromEntries(config.fields.map((field) => [field.key, field.initial])) as Settings<K>;
    this.state = {
      items: [],
      outputFolder: '',
      settings,
      format: config.defaultFormat ?? '',
    };
  }

  getState = (): ConverterState<K> => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private replace(next: ConverterState<K>): void {
    if (next === this.state) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private updateItems(change: (items: readonly ConversionItem[]) => readonly ConversionItem[]): void {
    const items = change(this.state.items);
    if (items !== this.state.items) this.replace({ ...this.state, items });
  }

  /** Changes the item with `id` in the current queue; nothing when it is gone. */
  private updateItem(id: string, change: (item: ConversionItem) => ConversionItem): void {
    this.updateItems((items) => {
      const index = items.findIndex((item) => item.id === id);
      const current = items[index];
      if (current === undefined) return items;
      const changed = change(current);
      if (changed === current) return items;
      const next = items.slice();
      next[index] = changed;
      return next;
    });
  }

  findItem(id: string): ConversionItem | undefined {
    return this.state.items.find((item) => item.id === id);
  }

  setSetting(key: K, value: number): void {
    this.replace({ ...this.state, settings: { ...this.state.settings, [key]: value } });
  }

  setFormat(format: string): void {
    this.replace({ ...this.state, format });
  }

  async addFiles(): Promise<void> {
    // Folder and format are those of the moment the button was pressed.
    const folder = this.state.outputFolder;
    const format = this.config.formats ? this.state.format : undefined;
    let answer;
    try {
      answer = await openDialog({ multiple: true, filters: [this.config.filter] });
    } catch (error) {
      console.error('Opening the file dialog failed:', error);
      return;
    }
    if (answer === null || answer === undefined) return;
    const paths = Array.isArray(answer) ? answer : [answer];
    const added = paths.map((path) => pendingItem(path, folder, format));
    if (added.length > 0) this.updateItems((items) => [...items, ...added]);
  }

  async browseFolder(): Promise<void> {
    const folder = await chooseFolder();
    if (folder === null) return;
    const items = this.state.items.map((item) =>
      item.status === 'pending' ? { ...item, outputFolder: folder } : item,
    );
    this.replace({ ...this.state, outputFolder: folder, items });
  }

  /**
   * Converts one item with the settings given (those of the press). Resolves
   * when the item has ended, whatever the outcome.
   */
  async convertItem(item: ConversionItem, settings: Settings<K> = this.state.settings): Promise<void> {
    const { id } = item;
    if (!item.outputFolder) {
      this.updateItem(id, (current) => ({ ...current, status: 'error', errorMessage: NO_FOLDER_MESSAGE }));
      return;
    }
    this.updateItem(id, (current) => ({ ...current, status: 'converting', progress: 0 }));
    const stopProgress = this.startProgress(id);
    try {
      await invoke(this.config.command, this.config.args(item, settings));
      stopProgress();
      this.updateItem(id, (current) => ({ ...current, status: 'completed', progress: 100 }));
    } catch (error) {
      stopProgress();
      this.updateItem(id, (current) => ({
        ...current,
        status: 'error',
        progress: 0,
        errorMessage: String(error),
      }));
    }
  }

  /**
   * The back end reports no progress: a timer advances the shown value to a
   * ceiling until the returned function stops it.
   */
  private startProgress(id: string): () => void {
    const { progressStep, progressPeriodMs } = this.config;
    const timer = setInterval(() => {
      this.updateItem(id, (current) =>
        current.status === 'converting' && current.progress < PROGRESS_CEILING
          ? { ...current, progress: current.progress + progressStep }
          : current,
      );
    }, progressPeriodMs);
    return () => clearInterval(timer);
  }

  /**
   * Converts the items pending at the press, one after another, with the
   * settings of the press. Each item is looked up in the current queue at its
   * turn and skipped when it has been removed or is no longer pending, so a
   * removed item is not converted and no item is converted twice at once.
   */
  async convertAll(): Promise<void> {
    const settings = this.state.settings;
    const ids = this.state.items.filter((item) => item.status === 'pending').map((item) => item.id);
    for (const id of ids) {
      const item = this.findItem(id);
      if (!item || item.status !== 'pending') continue;
      await this.convertItem(item, settings);
    }
  }

  retryItem(id: string): void {
    this.updateItem(id, (current) => {
      const { errorMessage: _dropped, ...rest } = current;
      return { ...rest, status: 'pending' };
    });
  }

  removeItem(id: string): void {
    this.updateItems((items) => items.filter((item) => item.id !== id));
  }

  clearCompleted(): void {
    this.updateItems((items) => items.filter((item) => item.status !== 'completed'));
  }
}
