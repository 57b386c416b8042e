import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  askChoice,
  askChoiceWithCheck,
  closeMenu,
  installSplitter,
  makeElement,
  openDialog,
  openProgressDialog,
  Overlays,
  showMenu,
  showToast,
  type DialogButton,
} from "./ui";

// The menu and dialogs under test, fresh for each test.
let overlays: Overlays;

// Dialogs left open by a test would take the next test's Escape presses.
const cleanups: (() => void)[] = [];

function pressEscape(target: EventTarget = document.activeElement ?? document.body): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

function buttonNamed(label: string, scope: ParentNode = document): HTMLButtonElement {
  const button = [...scope.querySelectorAll("button")].find((candidate) => candidate.textContent === label);
  if (button === undefined) {
    throw new Error(`no button "${label}"`);
  }
  return button;
}

function openMenu(): HTMLElement {
  overlays.showMenu(10, 10, [{ label: "Rename", action: () => {} }]);
  return document.querySelector(".menu") as HTMLElement;
}

beforeEach(() => {
  document.body.replaceChildren();
  overlays = new Overlays();
});

afterEach(() => {
  overlays.closeMenu();
  closeMenu();
  for (const cleanup of cleanups.splice(0)) {
    cleanup();
  }
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("makeElement", () => {
  const cases: [string, Record<string, string | number | boolean | undefined>, [string, string | null][]][] = [
    ["false sets nothing", { disabled: false }, [["disabled", null]]],
    ["undefined sets nothing", { title: undefined }, [["title", null]]],
    ["true sets an empty value", { disabled: true }, [["disabled", ""]]],
    ["a string is set unchanged", { "aria-label": " Tab  1 " }, [["aria-label", " Tab  1 "]]],
    ["a number is set as text", { tabindex: 0 }, [["tabindex", "0"]]],
    ["class sets the class list", { class: "btn btn-primary" }, [["class", "btn btn-primary"]]],
  ];

  it.each(cases)("%s", (_, attributes, expected) => {
    const element = makeElement("button", attributes);
    expect(expected.map(([name]) => [name, element.getAttribute(name)])).toStrictEqual(expected);
  });

  it("appends children in order, strings as text, skipping null and undefined", () => {
    const element = makeElement("p", {}, "a ", null, makeElement("b", {}, "bold"), undefined, " c");
    expect(element.innerHTML).toBe("a <b>bold</b> c");
  });
});

describe("context menu", () => {
  // Where the menu is asked for, and where its 200 x 120 px box must land in the 1024 x 768 window.
  const placements: [string, number, number, number, number][] = [
    ["inside the window stays where it was asked", 100, 50, 100, 50],
    ["at the bottom right corner moves 4 px inside both edges", 1024, 768, 820, 644],
    ["near the right edge moves left only", 900, 50, 820, 50],
    ["near the bottom edge moves up only", 100, 700, 100, 644],
  ];

  it.each(placements)("a menu opened %s", (_, x, y, left, top) => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      DOMRect.fromRect({ x: 0, y: 0, width: 200, height: 120 }),
    );
    expect([window.innerWidth, window.innerHeight]).toStrictEqual([1024, 768]);
    overlays.showMenu(x, y, [{ label: "Rename", action: () => {} }]);
    const menu = document.querySelector<HTMLElement>(".menu");
    expect([menu?.style.left, menu?.style.top]).toStrictEqual([`${left}px`, `${top}px`]);
  });

  it("a menu larger than the window starts at its top left corner", () => {
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
      DOMRect.fromRect({ x: 0, y: 0, width: 2000, height: 1000 }),
    );
    overlays.showMenu(500, 500, [{ label: "Rename", action: () => {} }]);
    const menu = document.querySelector<HTMLElement>(".menu");
    expect([menu?.style.left, menu?.style.top]).toStrictEqual(["0px", "0px"]);
  });

  it("builds its items, focuses the first and runs a chosen action after closing", () => {
    const rename = vi.fn(() => expect(document.querySelector(".menu")).toBeNull());
    const remove = vi.fn();
    overlays.showMenu(0, 0, [
      { label: "Rename", action: rename },
      { separator: true },
      { label: "Remove", action: remove, disabled: true },
    ]);
    const menu = document.querySelector(".menu");
    expect(menu?.getAttribute("role")).toBe("menu");
    expect([...(menu?.children ?? [])].map((child) => [child.className, child.getAttribute("role")])).toStrictEqual([
      ["menu-item", "menuitem"],
      ["menu-sep", "separator"],
      ["menu-item", "menuitem"],
    ]);
    expect(buttonNamed("Remove").disabled).toBe(true);
    expect(document.activeElement).toBe(buttonNamed("Rename"));

    buttonNamed("Rename").click();
    expect(rename).toHaveBeenCalledTimes(1);
    expect(remove).not.toHaveBeenCalled();
  });

  it("offers every palette colour and no colour, marking the current one", () => {
    const onPick = vi.fn();
    overlays.showMenu(0, 0, [{ swatches: true, selected: "teal", onPick }]);
    const swatches = [...document.querySelectorAll<HTMLButtonElement>(".swatches .swatch")];
    expect(swatches.map((swatch) => swatch.dataset.color)).toStrictEqual([
      "red",
      "amber",
      "yellow",
      "green",
      "teal",
      "cyan",
      "blue",
      "violet",
      "pink",
      "slate",
    ]);
    expect(swatches.filter((swatch) => swatch.classList.contains("is-selected")).map((swatch) => swatch.title)).toStrictEqual([
      "Teal",
    ]);
    expect(document.querySelector(".swatches")?.getAttribute("aria-label")).toBe("Color");

    swatches[1]?.click();
    expect(onPick).toHaveBeenLastCalledWith("amber");
    expect(document.querySelector(".menu")).toBeNull();

    overlays.showMenu(0, 0, [{ swatches: true, selected: "teal", onPick }]);
    buttonNamed("No color").click();
    expect(onPick).toHaveBeenLastCalledWith(null);
    expect(document.querySelector(".menu")).toBeNull();
  });

  it("opening a second menu closes the first", () => {
    openMenu();
    overlays.showMenu(0, 0, [{ label: "Copy", action: () => {} }]);
    expect([...document.querySelectorAll(".menu")].map((menu) => menu.textContent)).toStrictEqual(["Copy"]);
  });

  it("closes on a pointer press outside it but not inside it", () => {
    const menu = openMenu();
    menu.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(menu.isConnected).toBe(true);
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(menu.isConnected).toBe(false);
  });
});

describe("Escape", () => {
  it("closes an open menu when no dialog is open", () => {
    const menu = openMenu();
    pressEscape();
    expect(menu.isConnected).toBe(false);
  });

  it("closes a menu before the dialog under it, then reaches the dialog", () => {
    const onEscape = vi.fn();
    const { close } = overlays.openDialog("Settings", onEscape);
    cleanups.push(close);
    const menu = openMenu();

    pressEscape();
    expect(menu.isConnected).toBe(false);
    expect(onEscape).not.toHaveBeenCalled();

    pressEscape();
    expect(onEscape).toHaveBeenCalledTimes(1);
  });

  it("closes the topmost dialog first, one per press", () => {
    overlays.openDialog("Lower");
    overlays.openDialog("Upper");
    const open = (): string[] => [...document.querySelectorAll(".dialog")].map((dialog) => dialog.getAttribute("aria-label") ?? "");

    pressEscape();
    expect(open()).toStrictEqual(["Lower"]);
    pressEscape();
    expect(open()).toStrictEqual([]);
  });

  it("reaches no other listener of the page while a dialog is open, and does again after", () => {
    const page = vi.fn();
    document.addEventListener("keydown", page);
    cleanups.push(() => document.removeEventListener("keydown", page));
    const { close } = overlays.openDialog("Settings", () => {});

    const swallowed = pressEscape();
    expect(page).not.toHaveBeenCalled();
    expect(swallowed.defaultPrevented).toBe(true);

    close();
    pressEscape();
    expect(page).toHaveBeenCalledTimes(1);
  });

  it("the page's showMenu and openDialog share one key: the menu closes first, then the dialog", () => {
    const onEscape = vi.fn();
    const { close } = openDialog("Settings", onEscape);
    cleanups.push(close);
    showMenu(0, 0, [{ label: "Rename", action: () => {} }]);
    const menu = document.querySelector(".menu") as HTMLElement;

    pressEscape();
    expect(menu.isConnected).toBe(false);
    expect(onEscape).not.toHaveBeenCalled();

    pressEscape();
    expect(onEscape).toHaveBeenCalledTimes(1);
  });
});

describe("dialogs", () => {
  it("gives the focus back to where it was when it closes", () => {
    const opener = makeElement("button", {}, "Open");
    document.body.append(opener);
    opener.focus();
    const { dialog, close } = overlays.openDialog("Rename", null, "dialog-settings");
    expect(dialog.className).toBe("dialog dialog-settings");
    expect(dialog.firstElementChild?.outerHTML).toBe("<h2>Rename</h2>");
    dialog.append(makeElement("input", { id: "field" }));
    document.getElementById("field")?.focus();

    close();
    expect(document.activeElement).toBe(opener);
    expect(document.querySelector(".dialog-backdrop")).toBeNull();
  });

  it("a dialog opened from another one returns the focus to the first opener when the other closed first", () => {
    const opener = makeElement("button", {}, "Open");
    document.body.append(opener);
    opener.focus();
    const lower = overlays.openDialog("Transfer", () => {});
    const inner = makeElement("button", {}, "Details");
    lower.dialog.append(inner);
    inner.focus();
    const upper = overlays.openDialog("Conflict", () => {});
    const field = makeElement("input", {});
    upper.dialog.append(field);
    field.focus();

    lower.close();
    expect(document.activeElement).toBe(field);
    upper.close();
    expect(document.activeElement).toBe(opener);
  });

  it("ignores a click on the backdrop", () => {
    const { close } = overlays.openDialog("Settings");
    cleanups.push(close);
    (document.querySelector(".dialog-backdrop") as HTMLElement).click();
    expect(document.querySelector(".dialog")).not.toBeNull();
  });
});

describe("choice dialogs", () => {
  const saveButtons: DialogButton<string>[] = [
    { label: "Save", value: "save", primary: true },
    { label: "Don't Save", value: "discard" },
    { label: "Cancel", value: "cancel" },
  ];
  const plainButtons: DialogButton<boolean>[] = [
    { label: "Delete", value: true },
    { label: "Cancel", value: false },
  ];

  it("focuses the primary button and completes with the pressed button's value", async () => {
    const answer = askChoice("Unsaved changes", "Save a.txt?\nIt was changed.", saveButtons, "cancel");
    expect(document.activeElement).toBe(buttonNamed("Save"));
    expect(buttonNamed("Save").className).toBe("btn btn-primary");
    expect(document.querySelector(".dialog p")?.textContent).toBe("Save a.txt?\nIt was changed.");
    buttonNamed("Don't Save").click();
    await expect(answer).resolves.toBe("discard");
    expect(document.querySelector(".dialog")).toBeNull();
  });

  it("without a primary focuses the first button, and Escape completes with the Escape value", async () => {
    const answer = askChoice("Delete", "Delete a.txt?", plainButtons, false);
    expect(document.activeElement).toBe(buttonNamed("Delete"));
    pressEscape();
    await expect(answer).resolves.toBe(false);
  });

  // Whether the box is ticked, how the dialog ends, and what it completes with.
  const checks: [string, boolean, "button" | "escape", { value: string; checked: boolean }][] = [
    ["ticked, then a button", true, "button", { value: "replace", checked: true }],
    ["not ticked, then a button", false, "button", { value: "replace", checked: false }],
    ["ticked, then Escape", true, "escape", { value: "stop", checked: true }],
  ];

  it.each(checks)("with a checkbox %s", async (_, tick, end, expected) => {
    const answer = askChoiceWithCheck(
      "Replace",
      "a.txt exists.",
      [{ label: "Replace", value: "replace" }],
      "stop",
      "Do this for all conflicts",
    );
    const box = document.getElementById("dialog-check") as HTMLInputElement;
    expect(box.closest("label")?.textContent).toBe("Do this for all conflicts");
    if (tick) {
      box.click();
    }
    if (end === "button") {
      buttonNamed("Replace").click();
    } else {
      pressEscape();
    }
    await expect(answer).resolves.toStrictEqual(expected);
  });

  it("without a checkbox label shows none and completes unchecked", async () => {
    const answer = askChoiceWithCheck("Delete", "Delete a.txt?", plainButtons, false, null);
    expect(document.getElementById("dialog-check")).toBeNull();
    buttonNamed("Delete").click();
    await expect(answer).resolves.toStrictEqual({ value: true, checked: false });
  });
});

describe("progress dialog", () => {
  it("asks to cancel once from its button and again on every Escape, staying open", () => {
    const onCancel = vi.fn();
    const progress = openProgressDialog("Copying", onCancel);
    cleanups.push(progress.close);
    const cancel = buttonNamed("Cancel");
    expect(document.activeElement).toBe(cancel);
    expect(document.querySelector('.dialog [role="status"]')?.textContent).toBe("Starting…");

    cancel.click();
    cancel.click();
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(cancel.disabled).toBe(true);

    pressEscape();
    pressEscape();
    expect(onCancel).toHaveBeenCalledTimes(3);
    expect(document.querySelector(".dialog")).not.toBeNull();

    progress.update("3 of 10 items");
    expect(document.querySelector('.dialog [role="status"]')?.textContent).toBe("3 of 10 items");
    progress.close();
    expect(document.querySelector(".dialog")).toBeNull();
  });
});

describe("toasts", () => {
  it("stack oldest first and each leaves 5 s after its own arrival", () => {
    vi.useFakeTimers();
    document.body.append(makeElement("div", { id: "toasts", class: "toasts" }));
    const shown = (): string[] => [...document.querySelectorAll("#toasts .toast")].map((toast) => toast.textContent ?? "");

    showToast("one");
    vi.advanceTimersByTime(2_000);
    showToast("two");
    vi.advanceTimersByTime(2_000);
    showToast("three");
    expect(shown()).toStrictEqual(["one", "two", "three"]);
    expect(document.querySelector(".toast")?.getAttribute("role")).toBe("status");

    vi.advanceTimersByTime(999);
    expect(shown()).toStrictEqual(["one", "two", "three"]);
    vi.advanceTimersByTime(1);
    expect(shown()).toStrictEqual(["two", "three"]);
    vi.advanceTimersByTime(2_000);
    expect(shown()).toStrictEqual(["three"]);
    vi.advanceTimersByTime(2_000);
    expect(shown()).toStrictEqual([]);
  });

  it("shows nothing and raises nothing without the toast column", () => {
    expect(() => showToast("lost")).not.toThrow();
    expect(document.querySelector(".toast")).toBeNull();
  });
});

describe("splitters", () => {
  function pointer(type: string, x: number, y: number): PointerEvent {
    return new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, bubbles: true, cancelable: true });
  }

  const drags: ["x" | "y", [number, number][], number[]][] = [
    ["x", [[70, 5], [80, 9]], [-30, -20]],
    ["y", [[5, 130], [9, 95]], [30, -5]],
  ];

  it.each(drags)("along %s reports the distance from the press, not the step", (axis, moves, expected) => {
    const splitter = makeElement("div", { class: "splitter" });
    document.body.append(splitter);
    const onMove = vi.fn();
    const onEnd = vi.fn();
    cleanups.push(installSplitter(splitter, axis, onMove, onEnd, () => {}));

    const press = pointer("pointerdown", 100, 100);
    splitter.dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
    expect(splitter.classList.contains("is-dragging")).toBe(true);
    for (const [x, y] of moves) {
      splitter.dispatchEvent(pointer("pointermove", x, y));
    }
    splitter.dispatchEvent(pointer("pointerup", 0, 0));

    expect(onMove.mock.calls.map(([delta]) => delta as number)).toStrictEqual(expected);
    expect(onEnd).toHaveBeenCalledTimes(1);
    expect(splitter.classList.contains("is-dragging")).toBe(false);
  });

  it("ignores moves after the release and before the next press", () => {
    const splitter = makeElement("div", { class: "splitter" });
    const onMove = vi.fn();
    cleanups.push(installSplitter(splitter, "x", onMove, () => {}, () => {}));
    splitter.dispatchEvent(pointer("pointermove", 50, 0));
    splitter.dispatchEvent(pointer("pointerdown", 100, 0));
    splitter.dispatchEvent(pointer("pointerup", 100, 0));
    splitter.dispatchEvent(pointer("pointermove", 50, 0));
    expect(onMove).not.toHaveBeenCalled();
  });

  it("resets on a double click and does nothing more once removed", () => {
    const splitter = makeElement("div", { class: "splitter" });
    const onMove = vi.fn();
    const onReset = vi.fn();
    const remove = installSplitter(splitter, "x", onMove, () => {}, onReset);
    splitter.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    expect(onReset).toHaveBeenCalledTimes(1);

    remove();
    splitter.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    splitter.dispatchEvent(pointer("pointerdown", 100, 0));
    splitter.dispatchEvent(pointer("pointermove", 50, 0));
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(onMove).not.toHaveBeenCalled();
  });
});
