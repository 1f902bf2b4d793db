import { converterConfig, type ConverterStore, type NumberField } from './converterStore';
import { COOL_BADGES, WARM_BADGES, type FormatOption } from './types';

export const VIDEO_EXTENSIONS = [
  'mp4', 'm4v', 'avi', 'mkv', 'mov', 'wmv', 'flv', 'webm', 'mpg', 'mpeg', 'm2v', '3gp', '3g2', 'f4v',
  'asf', 'vob', 'ogv', 'ogg', 'mts', 'm2ts', 'ts', 'divx', 'xvid', 'rm', 'rmvb', 'qt', 'mxf', 'dv',
];

export const IMAGE_TO_WEBP_EXTENSIONS = [
  'jpg', 'jpeg', 'png', 'bmp', 'tiff', 'tif', 'ico', 'psd', 'svg', 'raw', 'cr2', 'nef', 'orf', 'sr2', 'webp',
];

export const IMAGE_FORMAT_EXTENSIONS = [
  'jpg', 'jpeg', 'png', 'gif', 'bmp', 'tiff', 'tif', 'webp', 'svg', 'ico', 'psd', 'raw', 'cr2', 'nef',
  'arw', 'dng',
];

export const VIDEO_FORMATS: readonly FormatOption[] = [
  { value: 'webm', label: 'WebM' },
  { value: 'mp4', label: 'MP4' },
  { value: 'avi', label: 'AVI' },
  { value: 'mkv', label: 'MKV' },
  { value: 'mov', label: 'MOV (QuickTime)' },
  { value: 'flv', label: 'FLV (Flash)' },
  { value: 'wmv', label: 'WMV (Windows Media)' },
  { value: 'mpg', label: 'MPEG' },
  { value: 'm4v', label: 'M4V' },
  { value: '3gp', label: '3GP' },
  { value: 'ogv', label: 'OGV (Ogg Video)' },
];

export const IMAGE_FORMATS: readonly FormatOption[] = [
  { value: 'webp', label: 'WebP' },
  { value: 'jpg', label: 'JPEG/JPG' },
  { value: 'png', label: 'PNG' },
  { value: 'gif', label: 'GIF' },
  { value: 'bmp', label: 'BMP' },
  { value: 'tiff', label: 'TIFF' },
  { value: 'ico', label: 'ICO (Icon)' },
  { value: 'svg', label: 'SVG' },
];

const VIDEO_TEXTS = {
  addLabel: '+ Add Videos',
  emptyText: 'No videos added yet. Click "Add Videos" to get started.',
  filter: { name: 'Video', extensions: VIDEO_EXTENSIONS },
};

const IMAGE_TEXTS = {
  addLabel: '+ Add Images',
  emptyText: 'No images added yet. Click "Add Images" to get started.',
};

function qualityField(initial: number, suffix: string): NumberField<'quality'> {
  return { key: 'quality', label: 'Quality:', min: '1', max: '100', suffix, initial };
}

export const HLS_CONVERTER = converterConfig({
  title: 'HLS Video Converter',
  command: 'convert_to_hls',
  ...VIDEO_TEXTS,
  badges: WARM_BADGES,
  progressStep: 10,
  progressPeriodMs: 500,
  fields: [
    { key: 'segmentDuration', label: 'Segment Duration:', min: '2', max: '30', suffix: 'seconds', initial: 10 },
  ],
  args: (item, settings) => ({
    inputPath: item.inputPath,
    outputFolder: item.outputFolder,
    segmentDuration: settings.segmentDuration,
  }),
});

/** The store of the HLS converter, which App keeps across view switches. */
export type HlsConverterStore = ConverterStore<(typeof HLS_CONVERTER)['fields'][number]['key']>;

export const VIDEO_TO_WEBP = converterConfig({
  title: 'WebP Image Sequence Converter',
  command: 'convert_to_webp',
  ...VIDEO_TEXTS,
  badges: COOL_BADGES,
  progressStep: 10,
  progressPeriodMs: 500,
  fields: [
    { key: 'fps', label: 'Frame Rate (FPS):', min: '1', max: '60', suffix: 'frames per second', initial: 10 },
    qualityField(80, '(1-100, higher is better)'),
  ],
  args: (item, settings) => ({
    inputPath: item.inputPath,
    outputFolder: item.outputFolder,
    fps: settings.fps,
    quality: settings.quality,
  }),
});

export function videoFormatConverter(
  title: string,
  defaultFormat: string,
  formats: readonly FormatOption[],
) {
  return converterConfig({
    title,
    command: 'convert_video_format',
    ...VIDEO_TEXTS,
    badges: WARM_BADGES,
    progressStep: 10,
    progressPeriodMs: 500,
    fields: [],
    formats,
    defaultFormat,
    args: (item) => ({
      inputPath: item.inputPath,
      outputFolder: item.outputFolder,
      outputFormat: item.outputFormat,
    }),
  });
}

export const IMAGE_TO_WEBP = converterConfig({
  title: 'Image to WebP Converter',
  command: 'convert_image_to_webp',
  ...IMAGE_TEXTS,
  filter: { name: 'Image', extensions: IMAGE_TO_WEBP_EXTENSIONS },
  badges: COOL_BADGES,
  progressStep: 30,
  progressPeriodMs: 100,
  fields: [qualityField(80, '(1-100, higher is better)')],
  args: (item, settings) => ({
    inputPath: item.inputPath,
    outputFolder: item.outputFolder,
    quality: settings.quality,
  }),
});

export const GIF_TO_WEBP = converterConfig({
  title: 'GIF to Animated WebP Converter',
  command: 'convert_gif_to_webp',
  addLabel: '+ Add GIFs',
  emptyText: 'No GIFs added yet. Click "Add GIFs" to get started.',
  filter: { name: 'GIF', extensions: ['gif'] },
  badges: COOL_BADGES,
  progressStep: 10,
  progressPeriodMs: 300,
  fields: [qualityField(75, '(1-100, higher is better)')],
  args: (item, settings) => ({
    inputPath: item.inputPath,
    outputFolder: item.outputFolder,
    quality: settings.quality,
  }),
});

export function imageFormatConverter(
  title: string,
  defaultFormat: string,
  formats: readonly FormatOption[],
) {
  return converterConfig({
    title,
    command: 'convert_image_format',
    ...IMAGE_TEXTS,
    filter: { name: 'Image', extensions: IMAGE_FORMAT_EXTENSIONS },
    badges: WARM_BADGES,
    progressStep: 15,
    progressPeriodMs: 300,
    fields: [qualityField(85, '%')],
    formats,
    defaultFormat,
    args: (item, settings) => ({
      inputPath: item.inputPath,
      outputFolder: item.outputFolder,
      outputFormat: item.outputFormat,
      quality: settings.quality,
    }),
  });
}
