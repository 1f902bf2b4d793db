// The page's only way out of the web view: the page-side API that the app's
// start-up script publishes as window.__WEBFRAME__ before this script runs.
// Nothing else in the page touches that global, so tests replace this module.

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export type OpenDialogAnswer = null | string | string[];

interface PageApi {
  invoke(command: string, args?: object): Promise<unknown>;
  dialog: { open(options: OpenDialogOptions): Promise<OpenDialogAnswer> };
  convertFileSrc(path: string): string;
  pathSeparator: string;
  pattern: string;
}

function pageApi(): PageApi {
  const api = (window as unknown as { __WEBFRAME__?: PageApi }).__WEBFRAME__;
  if (!api) throw new Error('The page-side API is not available');
  return api;
}

/** Calls a back-end command; rejects with the command's error value. */
export function invoke(command: string, args?: object): Promise<unknown> {
  try {
    return pageApi().invoke(command, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Opens the native file dialog; null when the user cancels. */
export function openDialog(options: OpenDialogOptions): Promise<OpenDialogAnswer> {
  try {
    return pageApi().dialog.open(options);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The local-file URL under which the web view can fetch `path`. */
export function convertFileSrc(path: string): string {
  return pageApi().convertFileSrc(path);
}

/** The platform's path separator ("/" on Linux). */
export function pathSeparator(): string {
  return pageApi().pathSeparator;
}
