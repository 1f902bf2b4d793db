export interface RewriterContext {
  playlistUrl: string;
  segmentFolder: string;
  separator: string;
  toUrl(path: string): string;
}

type Open = (method: string, url: string | URL, async?: boolean, ...rest: unknown[]) => void;

/** `path` up to, not including, its last separator. */
export function folderOf(path: string, separator: string): string {
  const cut = path.lastIndexOf(separator);
  return cut < 0 ? '' : path.substring(0, cut);
}

function decodedName(name: string): string {
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

/**
 * The player's request hook. A local-file URL holds the whole path as one
 * encoded segment, so the player resolves a playlist's relative segment URIs to
 * the bare local-file origin. Every request other than the playlist's own is
 * sent to the file of the same name in the chosen folder instead.
 */
export function makeSegmentRequestRewriter(context: RewriterContext) {
  return function rewriteSegmentRequest(xhr: XMLHttpRequest, url: string): void {
    console.log('Original URL:', url);
    if (url === context.playlistUrl) return;

    // The URL's last segment is percent-encoded; the file name is not.
    const fileName = decodedName(url.substring(url.lastIndexOf('/') + 1));
    const newUrl = context.toUrl(context.segmentFolder + context.separator + fileName);
    console.log('Converting:', fileName, '->', newUrl);

    // The player reads the response's URL from here.
    Object.defineProperty(xhr, 'responseURL', { value: newUrl, writable: true, configurable: true });
    const open = xhr.open.bind(xhr) as Open;
    const replacement: Open = (method, _url, async) => {
      console.log('Opening:', newUrl);
      open(method, newUrl, async !== false);
    };
    xhr.open = replacement as XMLHttpRequest['open'];
  };
}
