import { afterEach, describe, expect, it, vi } from "vitest";
import { WebglRenderer, type LoadedRenderer, type WebglRendererHost } from "./terminal_webgl";

class FakeRenderer implements LoadedRenderer {
  disposed = false;
  constructor(readonly lose: () => void) {}
  dispose(): void {
    this.disposed = true;
  }
}

/** A view whose frames run when the test says, and whose renderers are recorded. */
class FakeHost implements WebglRendererHost {
  readonly loaded: FakeRenderer[] = [];
  failure: Error | null = null;
  readonly #waiting = { frame: new Set<() => void>(), paint: new Set<() => void>() };

  afterFrame(then: () => void): () => void {
    return this.#wait("frame", then);
  }

  afterPaint(then: () => void): () => void {
    return this.#wait("paint", then);
  }

  load(lost: () => void): LoadedRenderer {
    if (this.failure !== null) {
      throw this.failure;
    }
    const renderer = new FakeRenderer(lost);
    this.loaded.push(renderer);
    return renderer;
  }

  /** The view draws a frame, or the page paints one. */
  run(what: "frame" | "paint"): void {
    const waiting = [...this.#waiting[what]];
    this.#waiting[what].clear();
    for (const then of waiting) {
      then();
    }
  }

  #wait(what: "frame" | "paint", then: () => void): () => void {
    this.#waiting[what].add(then);
    return () => this.#waiting[what].delete(then);
  }

  /** How many renderers were loaded, and whether the last one is still in use. */
  get state(): { loads: number; live: boolean } {
    const last = this.loaded.at(-1);
    return { loads: this.loaded.length, live: last !== undefined && !last.disposed };
  }
}

type Step = "show" | "hide" | "frame" | "paint" | "lose" | "dispose";

function run(steps: Step[]): FakeHost {
  const host = new FakeHost();
  const renderer = new WebglRenderer(host);
  for (const step of steps) {
    if (step === "frame" || step === "paint") {
      host.run(step);
    } else if (step === "lose") {
      host.loaded.at(-1)?.lose();
    } else {
      renderer[step]();
    }
  }
  return host;
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe("WebGL renderer while shown", () => {
  // steps -> renderers loaded, whether the last one is in use at the end
  const cases: [string, Step[], number, boolean][] = [
    ["waits for a frame after the view is shown", ["show", "paint"], 0, false],
    ["loads after the first frame", ["show", "frame"], 1, true],
    ["never loads while the view was never shown", ["frame", "frame"], 0, false],
    ["loads once however often the view is shown", ["show", "show", "frame", "show", "frame"], 1, true],
    ["keeps the renderer of a hidden view until the next paint", ["show", "frame", "hide", "frame"], 1, true],
    ["releases the renderer of a hidden view after the next paint", ["show", "frame", "hide", "paint"], 1, false],
    ["keeps the renderer of a view shown again before the paint", ["show", "frame", "hide", "show", "paint", "frame"], 1, true],
    ["drops the load when hidden before the frame", ["show", "hide", "frame"], 0, false],
    ["waits for the next frame when shown again", ["show", "frame", "hide", "paint", "show"], 1, false],
    ["loads a new one when shown again and drawn", ["show", "frame", "hide", "paint", "show", "frame"], 2, true],
    ["shown, hidden and shown again before a frame loads once", ["show", "hide", "show", "frame"], 1, true],
    ["a lost context releases the renderer at once", ["show", "frame", "lose"], 1, false],
    ["keeps the DOM renderer for good after a lost context", ["show", "frame", "lose", "hide", "show", "frame"], 1, false],
    ["a view ended while shown releases its renderer at once", ["show", "frame", "dispose"], 1, false],
    ["a view ended while hidden releases its renderer at once", ["show", "frame", "hide", "dispose"], 1, false],
    ["a view ended loads nothing more", ["show", "frame", "hide", "dispose", "paint", "show", "frame"], 1, false],
    ["a view ended before its frame loads nothing", ["show", "dispose", "frame"], 0, false],
  ];
  it.each(cases)("%s", (_name, steps, loads, live) => {
    expect(run(steps).state).toStrictEqual({ loads, live });
  });

  it("a renderer that can't be created is reported once, and not tried again", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const host = new FakeHost();
    host.failure = new Error("WebGL2 not supported");
    const renderer = new WebglRenderer(host);
    renderer.show();
    host.run("frame");
    renderer.hide();
    renderer.show();
    host.run("frame");
    expect(warn.mock.calls).toStrictEqual([["WebGL renderer unavailable", host.failure]]);
    host.failure = null;
    renderer.show();
    host.run("frame");
    expect(host.state).toStrictEqual({ loads: 0, live: false });
  });
});
