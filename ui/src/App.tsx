import { useEffect, useRef, useState } from 'react';
import { HlsTester } from './HlsTester';
import { NavBar } from './NavBar';
import { WelcomeModal } from './WelcomeModal';
import { ConverterStore } from './queue/converterStore';
import { HLS_CONVERTER, IMAGE_FORMATS, VIDEO_FORMATS } from './queue/converters';
import {
  GifToWebpConverter,
  HlsConverter,
  ImageFormatConverter,
  ImageToWebpConverter,
  VideoFormatConverter,
  VideoToWebpConverter,
} from './views/converters';
import type { ViewId } from './views';

export const WELCOME_KEY = 'hideWelcomeModal';

function welcomeHidden(): boolean {
  try {
    return !!window.localStorage.getItem(WELCOME_KEY);
  } catch {
    return false;
  }
}

export function App() {
  const [currentView, setCurrentView] = useState<ViewId>('hls');
  const [videoOpen, setVideoOpen] = useState(false);
  const [imageOpen, setImageOpen] = useState(false);
  const [welcomeShown, setWelcomeShown] = useState(false);
  const videoRef = useRef<HTMLDivElement>(null);
  const imageRef = useRef<HTMLDivElement>(null);
  // The HLS converter's queue, folder and segment duration live as long as App.
  const [hlsStore] = useState(() => new ConverterStore(HLS_CONVERTER));

  useEffect(() => {
    if (!welcomeHidden()) setWelcomeShown(true);
  }, []);

  useEffect(() => {
    const block = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', block);
    return () => document.removeEventListener('contextmenu', block);
  }, []);

  useEffect(() => {
    const closeOutside = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (videoRef.current && !videoRef.current.contains(target)) setVideoOpen(false);
      if (imageRef.current && !imageRef.current.contains(target)) setImageOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, []);

  return (
    <>
      {welcomeShown ? <WelcomeModal onClose={() => setWelcomeShown(false)} /> : null}
      <div className="app-wrapper">
        <NavBar
          currentView={currentView}
          videoOpen={videoOpen}
          imageOpen={imageOpen}
          videoRef={videoRef}
          imageRef={imageRef}
          onToggleVideo={() => setVideoOpen((open) => !open)}
          onToggleImage={() => setImageOpen((open) => !open)}
          onChooseVideo={(view) => {
            setCurrentView(view);
            setVideoOpen(false);
          }}
          onChooseImage={(view) => {
            setCurrentView(view);
            setImageOpen(false);
          }}
          onTester={() => setCurrentView('tester')}
        />
        <CurrentView view={currentView} hlsStore={hlsStore} />
      </div>
    </>
  );
}

function CurrentView({ view, hlsStore }: { view: ViewId; hlsStore: ConverterStore }) {
  // Keyed by view id: entering a view creates it afresh, even where two views
  // share a component.
  switch (view) {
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
      return <HlsConverter key="hls" store={hlsStore} />;
  }
}
