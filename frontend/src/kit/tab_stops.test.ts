import { afterEach, describe, expect, it } from "vitest";

import { tabStops, tabWrapTarget } from "./tab_stops";

// A dialog as the Settings Dialog has it: a radio group (its second button checked), controls that
// take no stop (hidden, disabled, tabindex -1), and buttons.
function dialog(): HTMLElement {
  document.body.innerHTML = `
    <button id="behind">behind</button>
    <div class="dialog">
      <h2>Title</h2>
      <input type="radio" name="mode" id="r1"><input type="radio" name="mode" id="r2" checked><input type="radio" name="mode" id="r3">
      <button id="hidden" hidden>hidden</button>
      <button id="off" disabled>off</button>
      <span tabindex="-1" id="minus">x</span>
      <input id="size" type="number">
      <button id="close">Close</button>
    </div>`;
  return document.querySelector(".dialog")!;
}

const byId = (id: string) => document.getElementById(id);

afterEach(() => {
  document.body.innerHTML = "";
});

describe("Tab inside a modal dialog", () => {
  it("stops once in a radio group, at its checked button, and skips what takes no focus", () => {
    expect(tabStops(dialog()).map((element) => element.id)).toStrictEqual(["r2", "size", "close"]);
  });

  it.each([
    ["from the last stop forwards", "close", false, "r2"],
    ["from the first stop backwards", "r2", true, "close"],
    ["from an unchecked radio of the first group backwards", "r1", true, "close"],
    ["from outside the dialog forwards", "behind", false, "r2"],
    ["from outside the dialog backwards", "behind", true, "close"],
    ["from a middle stop forwards", "size", false, null],
    ["from a middle stop backwards", "size", true, null],
    ["from the first stop forwards", "r2", false, null],
  ])("Tab %s", (_case, active, backwards, expected) => {
    const container = dialog();
    expect(tabWrapTarget(container, byId(active), backwards)?.id ?? null).toBe(expected);
  });

  it("keeps the focus on a dialog that has nothing left to stop at", () => {
    document.body.innerHTML = `<button id="behind">behind</button><div class="dialog" id="progress"><p>Copying…</p><button disabled>Cancel</button></div>`;
    expect(tabWrapTarget(byId("progress")!, document.body, false)?.id).toBe("progress");
  });
});
