// A video element taken out of the page keeps its decoder and buffered media
// until it is collected, which may be never while the page stays open: stop
// it and drop its source so the web process gives that memory back at once.
export function releasePlayer(video: HTMLVideoElement) {
  video.pause();
  video.removeAttribute('src');
  video.load();
}
