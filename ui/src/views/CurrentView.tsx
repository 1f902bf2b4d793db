import { HlsTester } from '../HlsTester';
import type { ViewId } from '../navigation';
import { IMAGE_FORMATS, VIDEO_FORMATS, type HlsConverterStore } from '../queue/converterConfigs';
import {
  GifToWebpConverter,
  HlsConverter,
  ImageFormatConverter,
  ImageToWebpConverter,
  VideoFormatConverter,
  VideoToWebpConverter,
} from './ConverterViews';

/** The view under the navigation bar. */
export function CurrentView({ view, hlsStore }: { view: ViewId; hlsStore: HlsConverterStore }) {
  // Keyed by view id: entering a view creates it afresh, even where two views
  // share a component.
  switch (view) {
    case 'hls':
      return <HlsConverter key={view} store={hlsStore} />;
    case 'webp-converter':
      return <VideoToWebpConverter key={view} />;
    case 'video-universal':
      return <VideoFormatConverter key={view} title="Convert Any Video" defaultFormat="mp4" formats={VIDEO_FORMATS} />;
    case 'image-to-webp':
      return <ImageToWebpConverter key={view} />;
    case 'gif-to-webp':
      return <GifToWebpConverter key={view} />;
    case 'image-universal':
      return <ImageFormatConverter key={view} title="Convert Any Image" defaultFormat="jpg" formats={IMAGE_FORMATS} />;
    case 'tester':
      return <HlsTester key={view} />;
    default:
      return unknownView(view);
  }
}

/** A new view id that is not drawn above fails to compile here. */
function unknownView(view: never): never {
  throw new Error(`Unknown view: ${String(view)}`);
}
