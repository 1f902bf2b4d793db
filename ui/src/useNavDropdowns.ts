import { useEffect, useRef, useState } from 'react';

/**
 * The open state of the navigation bar's two dropdowns. A mouse press outside
 * a dropdown closes it; the press arrives as mousedown before its click, so a
 * press on the other dropdown's button closes this one and then opens that.
 */
export function useNavDropdowns() {
  const [videoOpen, setVideoOpen] = useState(false);
  const [imageOpen, setImageOpen] = useState(false);
  const videoRef = useRef<HTMLDivElement>(null);
  const imageRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const closeOutside = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (videoRef.current && !videoRef.current.contains(target)) setVideoOpen(false);
      if (imageRef.current && !imageRef.current.contains(target)) setImageOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, []);

  return { videoOpen, setVideoOpen, imageOpen, setImageOpen, videoRef, imageRef };
}
