export type ViewId =
  | 'hls'
  | 'webp-converter'
  | 'video-universal'
  | 'image-to-webp'
  | 'gif-to-webp'
  | 'image-universal'
  | 'tester';

export interface NavEntry {
  view: ViewId;
  label: string;
}

export const VIDEO_ENTRIES: readonly NavEntry[] = [
  { view: 'hls', label: 'Video to HLS' },
  { view: 'webp-converter', label: 'Video to WebP' },
  { view: 'video-universal', label: 'Convert Any Video' },
];

export const IMAGE_ENTRIES: readonly NavEntry[] = [
  { view: 'image-to-webp', label: 'Image to WebP' },
  { view: 'gif-to-webp', label: 'GIF to WebP' },
  { view: 'image-universal', label: 'Convert Any Image' },
];
