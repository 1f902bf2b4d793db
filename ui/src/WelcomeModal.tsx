import { useState } from 'react';
import logo from './assets/pelmotravinelogo.webp';
import { hideWelcomeFromNowOn } from './welcomePreference';

export function WelcomeModal({ onClose }: { onClose: () => void }) {
  const [dontShowAgain, setDontShowAgain] = useState(false);

  const closeWelcome = () => {
    if (dontShowAgain) hideWelcomeFromNowOn();
    onClose();
  };

  return (
    <div className="modal-overlay" onClick={closeWelcome}>
      <div className="modal-container" onClick={(event) => event.stopPropagation()}>
        <div className="modal-brand-column">
          <div className="modal-brand-content">
            <img src={logo} alt="Pelmotravine Logo" className="modal-logo" />
            <h1 className="modal-brand-name">Pelmotravine</h1>
            <p className="modal-tagline">Your Trusted Media Converter</p>
          </div>
        </div>
        <div className="modal-message-column">
          <button className="modal-close-btn" onClick={closeWelcome}>
            {'\u00D7'}
          </button>
          <div className="modal-message-content">
            <h2 className="modal-welcome">Welcome!</h2>
            <p className="modal-text">
              We built this desktop app because we know what it's like to use those "free" online converters. Sure,
              they work{'\u2014'}until you hit the file size limit, lose your privacy, or wait forever for uploads.
            </p>
            <p className="modal-text">
              <strong>No more of that.</strong> Pelmotravine runs completely offline on your computer. Your files never
              leave your device. No limits, no tracking, no subscriptions.
            </p>
            <p className="modal-text highlight">
              Just fast, secure media conversion{'\u2014'}exactly the way it should be.
            </p>
            <div className="modal-team">
              <p className="modal-team-label">From the Varnholt Team</p>
              <p className="modal-team-members">Jonas Brekke &amp; Mira Castellan</p>
            </div>
            <div className="modal-footer">
              <label className="modal-checkbox-label">
                <input
                  type="checkbox"
                  className="modal-checkbox"
                  checked={dontShowAgain}
                  onChange={(event) => setDontShowAgain(event.target.checked)}
                />
                Don't show this again
              </label>
              <button className="modal-get-started-btn" onClick={closeWelcome}>
                Get Started
              </button>
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
