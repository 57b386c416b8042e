// A terminal view draws with xterm.js's WebGL renderer only while it is on screen. Each WebGL
// context holds the page's memory (under software rendering its buffers live in the web process),
// the web view keeps only so many contexts alive before it takes the oldest away, and a hidden
// view draws nothing anyway. So a view gives its context up when it leaves the screen, drawing
// with the DOM renderer meanwhile, and takes one again once it is back and has drawn a frame:
// setting the renderer up holds the page for a while, and that frame is on screen first.

import { WebglAddon } from "@xterm/addon-webgl";
import type { Terminal } from "@xterm/xterm";

/** A loaded WebGL renderer; disposing it hands the drawing back to the DOM renderer. */
export interface LoadedRenderer {
  dispose(): void;
}

/** What the WebGL renderer needs of its view. */
export interface WebglRendererHost {
  /** Runs `then` once the view has drawn a frame on screen; returns what cancels it. */
  afterFrame(then: () => void): () => void;
  /** Loads the renderer into the view; `lost` runs when its context is lost. Throws when it can't be created. */
  load(lost: () => void): LoadedRenderer;
}

/** The WebGL renderer of one view, held while the view is shown. */
export class WebglRenderer {
  readonly #host: WebglRendererHost;
  #loaded: LoadedRenderer | null = null;
  #cancelLoad: (() => void) | null = null;
  // A lost context or a renderer that can't be created leaves the view on the DOM renderer for good.
  #givenUp = false;

  constructor(host: WebglRendererHost) {
    this.#host = host;
  }

  /** The view is on screen: the renderer is loaded after its next frame. */
  show(): void {
    if (this.#givenUp || this.#loaded !== null || this.#cancelLoad !== null) {
      return;
    }
    this.#cancelLoad = this.#host.afterFrame(() => {
      this.#cancelLoad = null;
      this.#load();
    });
  }

  /** The view left the screen: a pending load is dropped and a loaded renderer released. */
  hide(): void {
    this.#cancelLoad?.();
    this.#cancelLoad = null;
    this.#loaded?.dispose();
    this.#loaded = null;
  }

  /** The view ends: the renderer is released and never loaded again. */
  dispose(): void {
    this.#givenUp = true;
    this.hide();
  }

  #load(): void {
    try {
      this.#loaded = this.#host.load(() => this.dispose());
    } catch (error) {
      this.#givenUp = true;
      console.warn("WebGL renderer unavailable", error);
    }
  }
}

/** The WebGL renderer of an xterm.js view that has been opened. */
export function xtermWebglHost(terminal: Terminal): WebglRendererHost {
  return {
    afterFrame: (then) => {
      let frame = 0;
      const rendered = terminal.onRender(() => {
        rendered.dispose();
        frame = requestAnimationFrame(then);
      });
      // A view shown again may have nothing new to draw; xterm.js draws it once it is on screen.
      terminal.refresh(0, terminal.rows - 1);
      return () => {
        rendered.dispose();
        cancelAnimationFrame(frame);
      };
    },
    load: (lost) => {
      const addon = new WebglAddon();
      addon.onContextLoss(lost);
      terminal.loadAddon(addon);
      return addon;
    },
  };
}
