import { ConverterView, useOwnStore } from '../queue/ConverterView';
import {
  GIF_TO_WEBP,
  IMAGE_TO_WEBP,
  VIDEO_TO_WEBP,
  type HlsConverterStore,
  imageFormatConverter,
  videoFormatConverter,
} from '../queue/converterConfigs';
import type { FormatOption } from '../queue/types';

interface FormatViewProps {
  title: string;
  defaultFormat: string;
  formats: readonly FormatOption[];
}

/** Draws the queue whose state App holds, so it outlives view switches. */
export function HlsConverter({ store }: { store: HlsConverterStore }) {
  return <ConverterView store={store} />;
}

export function VideoToWebpConverter() {
  return <ConverterView store={useOwnStore(() => VIDEO_TO_WEBP)} />;
}

export function VideoFormatConverter({ title, defaultFormat, formats }: FormatViewProps) {
  return <ConverterView store={useOwnStore(() => videoFormatConverter(title, defaultFormat, formats))} />;
}

export function ImageToWebpConverter() {
  return <ConverterView store={useOwnStore(() => IMAGE_TO_WEBP)} />;
}

export function GifToWebpConverter() {
  return <ConverterView store={useOwnStore(() => GIF_TO_WEBP)} />;
}

export function ImageFormatConverter({ title, defaultFormat, formats }: FormatViewProps) {
  return <ConverterView store={useOwnStore(() => imageFormatConverter(title, defaultFormat, formats))} />;
}
