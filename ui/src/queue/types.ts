export type ConversionStatus = 'pending' | 'converting' | 'completed' | 'error';

export interface ConversionItem {
  id: string;
  fileName: string;
  inputPath: string;
  outputFolder: string;
  outputFormat?: string;
  status: ConversionStatus;
  progress: number;
  errorMessage?: string;
}

export interface FormatOption {
  value: string;
  label: string;
}

export type BadgeColors = Record<ConversionStatus, string>;

export const STATUS_LABELS: Record<ConversionStatus, string> = {
  pending: 'Pending',
  converting: 'Converting...',
  completed: '\u2713 Completed',
  error: '\u2717 Error',
};

export type StatusCounts = Record<ConversionStatus, number>;

/** How many items have each status, in one pass over the queue. */
export function countStatuses(items: readonly ConversionItem[]): StatusCounts {
  const counts: StatusCounts = { pending: 0, converting: 0, completed: 0, error: 0 };
  for (const item of items) counts[item.status] += 1;
  return counts;
}

export function statusLabel(status: ConversionStatus): string {
  return STATUS_LABELS[status];
}

/** The scheme of the HLS converter and the two any-format views. */
export const WARM_BADGES: BadgeColors = {
  pending: '#555',
  converting: '#A52422',
  completed: '#E86A33',
  error: '#333',
};

/** The scheme of the three WebP views. */
export const COOL_BADGES: BadgeColors = {
  pending: '#6c757d',
  converting: '#007bff',
  completed: '#28a745',
  error: '#dc3545',
};

/** The last path component; both separators count, whichever comes later. */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  const name = path.substring(cut + 1);
  return name === '' ? path : name;
}

/** The error line under a badge: the first 50 UTF-16 units and "...". */
export function errorLine(message: string): string {
  return message.substring(0, 50) + '...';
}
