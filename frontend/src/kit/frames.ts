// Waiting for the page's frames.

/**
 * Completes after the frame that draws what was written before it was asked for: xterm.js asks
 * for its frame as it takes output in, so it draws first in that frame, and the task queued from
 * the frame runs once the frame is painted. A hidden window has no frames: the window is shown first.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
