import type { Ref } from 'react';
import logo from './assets/pelmotravinelogo.webp';
import { IMAGE_ENTRIES, VIDEO_ENTRIES, type NavEntry, type ViewId } from './navigation';

interface DropdownProps {
  label: string;
  entries: readonly NavEntry[];
  currentView: ViewId;
  open: boolean;
  wrapperRef: Ref<HTMLDivElement>;
  onToggle: () => void;
  onChoose: (view: ViewId) => void;
}

function NavDropdown({ label, entries, currentView, open, wrapperRef, onToggle, onChoose }: DropdownProps) {
  return (
    <div className={open ? 'nav-dropdown open' : 'nav-dropdown'} ref={wrapperRef}>
      <button className="nav-dropdown-button" onClick={onToggle}>
        {label}
        <span className="nav-dropdown-arrow">{'\u25BC'}</span>
      </button>
      <div className="nav-dropdown-content">
        {entries.map((entry) => (
          <button
            key={entry.view}
            className={entry.view === currentView ? 'nav-dropdown-item active' : 'nav-dropdown-item'}
            onClick={() => onChoose(entry.view)}
          >
            {entry.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export interface NavBarProps {
  currentView: ViewId;
  videoOpen: boolean;
  imageOpen: boolean;
  videoRef: Ref<HTMLDivElement>;
  imageRef: Ref<HTMLDivElement>;
  onToggleVideo: () => void;
  onToggleImage: () => void;
  onChooseVideo: (view: ViewId) => void;
  onChooseImage: (view: ViewId) => void;
  onTester: () => void;
}

export function NavBar(props: NavBarProps) {
  return (
    <nav className="nav-bar">
      <div className="nav-container">
        <div className="nav-content">
          <div className="nav-brand">
            <img src={logo} alt="Pelmotravine Logo" className="nav-logo" />
            <span className="nav-brand-name">Pelmotravine</span>
          </div>
          <div className="nav-links">
            <NavDropdown
              label="Video "
              entries={VIDEO_ENTRIES}
              currentView={props.currentView}
              open={props.videoOpen}
              wrapperRef={props.videoRef}
              onToggle={props.onToggleVideo}
              onChoose={props.onChooseVideo}
            />
            <NavDropdown
              label="Image "
              entries={IMAGE_ENTRIES}
              currentView={props.currentView}
              open={props.imageOpen}
              wrapperRef={props.imageRef}
              onToggle={props.onToggleImage}
              onChoose={props.onChooseImage}
            />
            <button
              className={props.currentView === 'tester' ? 'nav-button active' : 'nav-button'}
              onClick={props.onTester}
            >
              HLS Tester
            </button>
          </div>
        </div>
      </div>
    </nav>
  );
}
