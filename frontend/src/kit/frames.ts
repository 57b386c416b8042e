// Waiting for the page's frames.

/**
 * Completes after the frame that draws what was written before it was asked for: xterm.js asks
 * for its frame as it takes output in, so it draws first in that frame, and the task queued from
 * the frame runs once the frame is painted. A hidden window has no frames: the window is shown first.
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * Completes in a task of its own, once what waits on the current task has run. Through a message
 * channel rather than a timer: a page not yet shown holds its timers back.
 */
export function afterThisTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      // Both ends closed: an open port keeps its channel alive in the engine.
      channel.port1.close();
      channel.port2.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
