import { useEffect, useState } from 'react';
import { NavBar } from './NavBar';
import { WelcomeModal } from './WelcomeModal';
import type { ViewId } from './navigation';
import { HLS_CONVERTER } from './queue/converterConfigs';
import { ConverterStore } from './queue/converterStore';
import { useNavDropdowns } from './useNavDropdowns';
import { CurrentView } from './views/CurrentView';
import { welcomeHidden } from './welcomePreference';

/** The web view's own context menu stays away everywhere on the page. */
function useNoContextMenu() {
  useEffect(() => {
    const block = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', block);
    return () => document.removeEventListener('contextmenu', block);
  }, []);
}

export function App() {
  const [currentView, setCurrentView] = useState<ViewId>('hls');
  // The stored preference is read once per page load.
  const [welcomeShown, setWelcomeShown] = useState(() => !welcomeHidden());
  // The HLS converter's queue, folder and segment duration live as long as App.
  const [hlsStore] = useState(() => new ConverterStore(HLS_CONVERTER));

  useNoContextMenu();
  const dropdowns = useNavDropdowns();

  return (
    <>
      {welcomeShown ? <WelcomeModal onClose={() => setWelcomeShown(false)} /> : null}
      <div className="app-wrapper">
        <NavBar
          currentView={currentView}
          videoOpen={dropdowns.videoOpen}
          imageOpen={dropdowns.imageOpen}
          videoRef={dropdowns.videoRef}
          imageRef={dropdowns.imageRef}
          onToggleVideo={() => dropdowns.setVideoOpen((open) => !open)}
          onToggleImage={() => dropdowns.setImageOpen((open) => !open)}
          onChooseVideo={(view) => {
            setCurrentView(view);
            dropdowns.setVideoOpen(false);
          }}
          onChooseImage={(view) => {
            setCurrentView(view);
            dropdowns.setImageOpen(false);
          }}
          onTester={() => setCurrentView('tester')}
        />
        <CurrentView view={currentView} hlsStore={hlsStore} />
      </div>
    </>
  );
}
