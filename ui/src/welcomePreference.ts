/**
 * The page's only persisted setting. Any non-empty value hides the welcome
 * dialog; the dialog only ever writes "true".
 */
export const WELCOME_KEY = 'hideWelcomeModal';

/** Read once per page load: a value written later takes effect at the next. */
export function welcomeHidden(): boolean {
  try {
    return !!window.localStorage.getItem(WELCOME_KEY);
  } catch {
    return false;
  }
}

export function hideWelcomeFromNowOn(): void {
  try {
    window.localStorage.setItem(WELCOME_KEY, 'true');
  } catch (error) {
    console.error('Could not store the welcome preference:', error);
  }
}
