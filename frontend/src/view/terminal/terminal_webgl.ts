// A terminal view draws with xterm.js's WebGL renderer only while it is on screen. Each WebGL
// context holds the page's memory, the web view keeps only so many contexts alive before it takes
// the oldest away, and a hidden view draws nothing anyway. So a view gives its context up when
// it leaves the screen, drawing with the DOM renderer meanwhile, and takes one again once it is
// back and has drawn a frame: setting the renderer up holds the page for a while, and that frame
// is on screen first. Giving it up waits for the page's next paint, so that whatever hid the view
// (another sub-tab or Workfolder Tab shown) is on screen first; a view shown again before then
// keeps its renderer. On a machine without a GPU the window turns WebGL off, and every view stays
// on the DOM renderer. The add-on's code is a chunk of its own, loaded with the first view shown
// where the web view has WebGL, and never where it has not.

import type { Terminal } from "@xterm/xterm";

type WebglModule = typeof import("@xterm/addon-webgl");

/** A loaded WebGL renderer; disposing it hands the drawing back to the DOM renderer. */
export interface LoadedRenderer {
  dispose(): void;
}

/** What the WebGL renderer needs of its view. */
export interface WebglRendererHost {
  /** Runs `then` once the view has drawn a frame on screen; returns what cancels it. */
  afterFrame(then: () => void): () => void;
  /** Runs `then` once the page has painted its next frame; returns what cancels it. */
  afterPaint(then: () => void): () => void;
  /** Loads the renderer into the view; `lost` runs when its context is lost. Throws when it can't be created. */
  load(lost: () => void): LoadedRenderer;
}

/** The WebGL renderer of one view, held while the view is shown. */
export class WebglRenderer {
  readonly #host: WebglRendererHost;
  #loaded: LoadedRenderer | null = null;
  #cancelLoad: (() => void) | null = null;
  #cancelRelease: (() => void) | null = null;
  // A lost context or a renderer that can't be created leaves the view on the DOM renderer for good.
  #givenUp = false;

  constructor(host: WebglRendererHost) {
    this.#host = host;
  }

  /** The view is on screen: the renderer is loaded after its next frame, or kept when it was not yet released. */
  show(): void {
    this.#cancelRelease?.();
    this.#cancelRelease = null;
    if (this.#givenUp || this.#loaded !== null || this.#cancelLoad !== null) {
      return;
    }
    this.#cancelLoad = this.#host.afterFrame(() => {
      this.#cancelLoad = null;
      this.#load();
    });
  }

  /** The view left the screen: a pending load is dropped, and a loaded renderer released after the next paint. */
  hide(): void {
    this.#cancelLoad?.();
    this.#cancelLoad = null;
    if (this.#loaded !== null && this.#cancelRelease === null) {
      this.#cancelRelease = this.#host.afterPaint(() => {
        this.#cancelRelease = null;
        this.#release();
      });
    }
  }

  /** The view ends: the renderer is released at once and never loaded again. */
  dispose(): void {
    this.#givenUp = true;
    this.#cancelLoad?.();
    this.#cancelLoad = null;
    this.#cancelRelease?.();
    this.#cancelRelease = null;
    this.#release();
  }

  #release(): void {
    this.#loaded?.dispose();
    this.#loaded = null;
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

// The canvas the WebGL add-on draws into, in the view's screen; its other canvases have a class.
const WEBGL_CANVAS = ".xterm-screen > canvas:not([class])";

/** The WebGL renderer of an xterm.js view that has been opened. */
export function xtermWebglHost(terminal: Terminal): WebglRendererHost {
  // The add-on's module once loaded; why it could not be, when it could not.
  let webgl: WebglModule | null = null;
  let unavailable: unknown = null;
  const loadModule = (): Promise<void> => {
    if (webgl !== null || unavailable !== null) {
      return Promise.resolve();
    }
    // A web view with WebGL turned off has no WebGL interfaces at all.
    if (typeof WebGL2RenderingContext === "undefined") {
      unavailable = new Error("The web view has no WebGL.");
      return Promise.resolve();
    }
    return import("@xterm/addon-webgl").then(
      (module) => {
        webgl = module;
      },
      (error: unknown) => {
        unavailable = error;
      },
    );
  };
  return {
    afterFrame: (then) => {
      let cancelled = false;
      let frame = 0;
      let rendered: { dispose(): void } | null = null;
      void loadModule().then(() => {
        if (cancelled) {
          return;
        }
        rendered = terminal.onRender(() => {
          rendered?.dispose();
          frame = requestAnimationFrame(then);
        });
        // A view shown again may have nothing new to draw; xterm.js draws it once it is on screen.
        terminal.refresh(0, terminal.rows - 1);
      });
      return () => {
        cancelled = true;
        rendered?.dispose();
        cancelAnimationFrame(frame);
      };
    },
    afterPaint: (then) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      // Frame callbacks run before the paint; a task queued from one runs after it.
      const frame = requestAnimationFrame(() => {
        timer = setTimeout(then, 0);
      });
      return () => {
        cancelAnimationFrame(frame);
        clearTimeout(timer);
      };
    },
    load: (lost) => {
      if (webgl === null) {
        throw unavailable ?? new Error("The WebGL renderer's code is not loaded.");
      }
      const addon = new webgl.WebglAddon();
      addon.onContextLoss(lost);
      const before = new Set(terminal.element?.querySelectorAll(WEBGL_CANVAS));
      terminal.loadAddon(addon);
      const canvas = [...(terminal.element?.querySelectorAll<HTMLCanvasElement>(WEBGL_CANVAS) ?? [])].find(
        (added) => !before.has(added),
      );
      return {
        dispose: () => {
          addon.dispose();
          // The add-on leaves its context to the garbage collector, which may take its time while
          // views come and go; losing the context frees its textures and buffers at once.
          canvas?.getContext("webgl2")?.getExtension("WEBGL_lose_context")?.loseContext();
        },
      };
    },
  };
}
