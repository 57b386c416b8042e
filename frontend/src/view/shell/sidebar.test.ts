import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Workfolder } from "../../core/protocol";
import { closeMenu } from "../../kit/ui";
import { Sidebar, type SidebarCallbacks, type SidebarEntry } from "./sidebar";
import { workfolderRecord } from "../../core/test_records";
import { menuButton } from "../../kit/test_menu";

const workfolder = workfolderRecord;

const site = workfolder("a", "site");
const notes = workfolder("b", "notes", "teal");
const tools = workfolder("c", "tools");

function entry(record: Workfolder, state: Partial<SidebarEntry> = {}): SidebarEntry {
  return { workfolder: record, open: false, missing: false, ...state };
}

let calls: string[];
let sidebar: Sidebar;

function callbacks(): SidebarCallbacks {
  return {
    add: () => calls.push("add"),
    activate: (id) => calls.push(`activate ${id}`),
    renameEnded: (id, name) => calls.push(`rename ${id} ${JSON.stringify(name)}`),
    changePath: (id) => calls.push(`changePath ${id}`),
    setColor: (id, color) => calls.push(`setColor ${id} ${String(color)}`),
    remove: (id) => calls.push(`remove ${id}`),
    move: (id, before) => calls.push(`move ${id} before ${String(before)}`),
    openSettings: () => calls.push("openSettings"),
  };
}

// Entries are found by their folder, which the title shows.
function item(id: string): HTMLLIElement {
  const record = [site, notes, tools].find((candidate) => candidate.id === id);
  const found = [...sidebar.element.querySelectorAll<HTMLLIElement>(".wf-item")].find((candidate) =>
    candidate.title.endsWith(record?.path ?? "?"),
  );
  if (found === undefined) {
    throw new Error(`no entry ${id}`);
  }
  return found;
}

function key(target: EventTarget, name: string): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

function dragEvent(type: string, transfer = new DataTransfer()): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, "dataTransfer", { value: transfer });
  return event;
}

/** Whether an entry dragged now would be taken by the entry `id`: the drop allowed there and the entry marked. */
function takesDropOn(id: string): boolean {
  const over = dragEvent("dragover");
  item(id).dispatchEvent(over);
  const taken = over.defaultPrevented && item(id).classList.contains("drop-before");
  item(id).dispatchEvent(dragEvent("dragleave"));
  return taken;
}

function menuLabels(): string[] {
  return [...document.querySelectorAll(".menu > .menu-item, .menu > .menu-sep, .menu > .swatches")].map((element) =>
    element.classList.contains("menu-item") ? (element.textContent ?? "") : `[${element.className}]`,
  );
}

function input(): HTMLInputElement {
  const found = sidebar.element.querySelector<HTMLInputElement>(".rename-input");
  if (found === null) {
    throw new Error("no rename input");
  }
  return found;
}

beforeEach(() => {
  calls = [];
  document.body.replaceChildren();
  sidebar = new Sidebar("0.2.1", callbacks());
  document.body.append(sidebar.element);
});

afterEach(() => {
  closeMenu();
  sidebar.destroy();
  vi.useRealTimers();
});

describe("Sidebar drawing", () => {
  it("keeps the keyboard on the entry that had it through a redraw, so F2 after a click renames it", () => {
    sidebar.render([entry(site), entry(notes)]);
    item("b").focus();
    sidebar.render([entry(site), entry(notes, { open: true })]);
    expect(document.activeElement).toBe(item("b"));
    key(item("b"), "F2");
    expect(input().value).toBe("notes");
  });

  it("shows the name, version and buttons, and the empty state without Workfolders", () => {
    sidebar.render([]);
    expect(sidebar.element.querySelector(".sidebar-title")?.textContent).toBe("Quorvane v0.2.1");
    expect([...sidebar.element.querySelectorAll(".sidebar-footer button")].map((button) => button.textContent)).toStrictEqual([
      "+ Add Workfolder",
      "⚙",
    ]);
    const list = sidebar.element.querySelector(".wf-list");
    expect(list?.children.length).toBe(1);
    expect(list?.querySelector("li.empty-state")?.textContent).toBe("Add your first Workfolder");
  });

  const drawn: [string, SidebarEntry, Record<string, string | null>, string | null][] = [
    ["plain", entry(site), { class: "wf-item", title: "/home/ada/site", "data-color": null, "aria-label": null }, null],
    [
      "open with a palette colour",
      entry(notes, { open: true }),
      { class: "wf-item is-open", title: "/home/ada/notes", "data-color": "teal", "aria-label": "notes, color Teal" },
      null,
    ],
    [
      "missing folder",
      entry(site, { missing: true }),
      { class: "wf-item", title: "Folder not found: /home/ada/site", "data-color": null, "aria-label": null },
      "!",
    ],
    [
      "colour outside the palette, as stored",
      entry(workfolder("a", "site", "mauve")),
      { class: "wf-item", title: "/home/ada/site", "data-color": "mauve", "aria-label": "site, color mauve" },
      null,
    ],
  ];

  it.each(drawn)("draws an entry: %s", (_, shown, attributes, mark) => {
    sidebar.render([shown]);
    const li = sidebar.element.querySelector<HTMLLIElement>(".wf-list li");
    for (const [name, value] of Object.entries(attributes)) {
      expect(li?.getAttribute(name), name).toBe(value);
    }
    expect(li?.getAttribute("draggable")).toBe("true");
    expect(li?.getAttribute("tabindex")).toBe("0");
    expect(li?.querySelector(".color-dot")?.getAttribute("aria-hidden")).toBe("true");
    expect(li?.querySelector(".wf-name")?.textContent).toBe(shown.workfolder.name);
    const warn = li?.querySelector(".warn-icon") ?? null;
    expect(warn?.textContent ?? null).toBe(mark);
    if (warn !== null) {
      expect(warn.getAttribute("aria-label")).toBe("Folder not found");
    }
  });

  it("outlines a highlighted entry for two seconds", () => {
    vi.useFakeTimers();
    sidebar.render([entry(site), entry(notes)], "b");
    expect(item("b").classList.contains("is-highlight")).toBe(true);
    expect(item("a").classList.contains("is-highlight")).toBe(false);
    vi.advanceTimersByTime(1_000);
    // A redraw within the two seconds (a path check on focus) keeps the outline.
    sidebar.render([entry(site), entry(notes, { missing: true })]);
    expect(item("b").classList.contains("is-highlight")).toBe(true);
    vi.advanceTimersByTime(999);
    expect(item("b").classList.contains("is-highlight")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(item("b").classList.contains("is-highlight")).toBe(false);
    sidebar.render([entry(site), entry(notes)]);
    expect(item("b").classList.contains("is-highlight")).toBe(false);
  });
});

describe("Sidebar entries", () => {
  beforeEach(() => sidebar.render([entry(site), entry(notes), entry(tools)]));

  it("activates on click and Enter, adds from its button and opens the settings from the other", () => {
    item("a").click();
    key(item("b"), "Enter");
    key(item("c"), "a");
    sidebar.element.querySelector<HTMLButtonElement>(".btn-primary")?.click();
    sidebar.element.querySelector<HTMLButtonElement>("[aria-label='Settings']")?.click();
    expect(calls).toStrictEqual(["activate a", "activate b", "add", "openSettings"]);
  });

  it("offers the context menu at the pointer, each item reaching its callback", () => {
    item("b").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 }));
    expect(menuLabels()).toStrictEqual([
      "Open",
      "Rename",
      "Change Path",
      "[menu-sep]",
      "[swatches]",
      "No color",
      "[menu-sep]",
      "Remove from List",
    ]);
    expect(document.querySelector(".swatch.is-selected")?.getAttribute("data-color")).toBe("teal");

    const picks: [string, string][] = [
      ["Open", "activate b"],
      ["Change Path", "changePath b"],
      ["Red", "setColor b red"],
      ["No color", "setColor b null"],
      ["Remove from List", "remove b"],
    ];
    for (const [label, call] of picks) {
      item("b").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      calls = [];
      menuButton(label).click();
      expect(calls, label).toStrictEqual([call]);
    }
    item("b").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    menuButton("Rename").click();
    expect(input().value).toBe("notes");
  });
});

describe("Sidebar drag reorder", () => {
  beforeEach(() => sidebar.render([entry(site), entry(notes), entry(tools)]));

  function list(): HTMLElement {
    return sidebar.element.querySelector(".wf-list") as HTMLElement;
  }

  it("puts the id on the drag and marks the entry it hovers", () => {
    const transfer = new DataTransfer();
    item("a").dispatchEvent(dragEvent("dragstart", transfer));
    expect(transfer.getData("text/plain")).toBe("a");

    const over = dragEvent("dragover");
    item("c").dispatchEvent(over);
    expect(over.defaultPrevented).toBe(true);
    expect(item("c").classList.contains("drop-before")).toBe(true);
    item("c").dispatchEvent(dragEvent("dragleave"));
    expect(item("c").classList.contains("drop-before")).toBe(false);
  });

  const drops: [string, string | null, () => HTMLElement, string[]][] = [
    ["before another entry", "a", () => item("c"), ["move a before c"]],
    ["on the empty part of the list", "a", list, ["move a before null"]],
    ["on itself", "b", () => item("b"), []],
    ["without a drag of an entry (files from outside)", null, () => item("b"), []],
  ];

  it.each(drops)("a drop %s", (_, dragged, target, expected) => {
    // One drag carries one transfer from its start to its drop, as in the browser.
    const transfer = new DataTransfer();
    if (dragged !== null) {
      item(dragged).dispatchEvent(dragEvent("dragstart", transfer));
    }
    target().dispatchEvent(dragEvent("drop", transfer));
    expect(calls).toStrictEqual(expected);
    // The drag is over: the list takes no drop until the next one starts.
    expect(takesDropOn("c")).toBe(false);
    expect(sidebar.element.querySelectorAll(".drop-before")).toHaveLength(0);
  });

  it("survives a redraw during the drag: its end is still seen, and a drop not carrying its id moves nothing", () => {
    const transfer = new DataTransfer();
    item("a").dispatchEvent(dragEvent("dragstart", transfer));
    sidebar.render([entry(site), entry(notes), entry(tools)]);
    item("c").dispatchEvent(dragEvent("drop", new DataTransfer()));
    expect(calls).toStrictEqual([]);
    expect(takesDropOn("b")).toBe(false);

    item("a").dispatchEvent(dragEvent("dragstart", transfer));
    const replaced = item("a");
    sidebar.render([entry(site), entry(notes), entry(tools)]);
    replaced.remove();
    expect(takesDropOn("b")).toBe(true);
    document.dispatchEvent(dragEvent("dragend"));
    expect(takesDropOn("b")).toBe(false);
  });

  it("does not allow a drop while no entry is dragged, and forgets a drag that ended elsewhere", () => {
    const over = dragEvent("dragover");
    item("b").dispatchEvent(over);
    expect(over.defaultPrevented).toBe(false);
    expect(item("b").classList.contains("drop-before")).toBe(false);

    item("a").dispatchEvent(dragEvent("dragstart"));
    item("a").dispatchEvent(dragEvent("dragend"));
    item("c").dispatchEvent(dragEvent("drop"));
    expect(calls).toStrictEqual([]);
  });
});

describe("a Sidebar drag outside the list", () => {
  beforeEach(() => sidebar.render([entry(site), entry(notes), entry(tools)]));

  /** An editable place elsewhere on the page (the editor, a terminal's input), with what it saw of drags. */
  function editablePlace(): { element: HTMLElement; seen: string[] } {
    const element = document.createElement("div");
    element.contentEditable = "true";
    document.body.append(element);
    const seen: string[] = [];
    for (const type of ["dragover", "drop"]) {
      element.addEventListener(type, () => seen.push(type));
    }
    return { element, seen };
  }

  it("is refused there before any view sees it, and ends without moving anything", () => {
    const place = editablePlace();
    const transfer = new DataTransfer();
    item("b").dispatchEvent(dragEvent("dragstart", transfer));
    const over = dragEvent("dragover", transfer);
    place.element.dispatchEvent(over);
    expect([over.defaultPrevented, transfer.dropEffect]).toStrictEqual([true, "none"]);
    const drop = dragEvent("drop", transfer);
    place.element.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(place.seen).toStrictEqual([]);
    expect(calls).toStrictEqual([]);
    // The drag ended there: the list takes no drop, and other drags reach the place again.
    expect(takesDropOn("a")).toBe(false);
    place.element.dispatchEvent(dragEvent("dragover"));
    expect(place.seen).toStrictEqual(["dragover"]);
  });

  it("leaves other drags to the place they go over (files from outside, the File Panel's)", () => {
    const place = editablePlace();
    const over = dragEvent("dragover");
    place.element.dispatchEvent(over);
    place.element.dispatchEvent(dragEvent("drop"));
    expect(over.defaultPrevented).toBe(false);
    expect(place.seen).toStrictEqual(["dragover", "drop"]);
  });
});

describe("inline rename", () => {
  beforeEach(() => sidebar.render([entry(site), entry(notes)]));

  it("opens on F2 with the name selected and the focus in it", () => {
    key(item("a"), "F2");
    const editor = input();
    expect(editor.value).toBe("site");
    expect(editor.getAttribute("aria-label")).toBe("Workfolder Name");
    expect(editor.getAttribute("maxlength")).toBe("80");
    expect(document.activeElement).toBe(editor);
    expect([editor.selectionStart, editor.selectionEnd]).toStrictEqual([0, 4]);
    expect(item("a").querySelector(".wf-name")).toBeNull();
  });

  // Each step acts on the open editor; the callback hears of the edit once.
  const endings: [string, ((editor: HTMLInputElement) => void)[], string[]][] = [
    ["Enter then losing the focus", [(e) => key(e, "Enter"), (e) => e.blur()], ['rename a "site 2"']],
    ["losing the focus", [(e) => e.blur()], ['rename a "site 2"']],
    ["Escape then losing the focus", [(e) => key(e, "Escape"), (e) => e.blur()], ["rename a null"]],
  ];

  it.each(endings)("ends once on %s", async (_, steps, expected) => {
    key(item("a"), "F2");
    const editor = input();
    editor.value = "site 2";
    for (const step of steps) {
      step(editor);
      await Promise.resolve();
    }
    expect(calls).toStrictEqual(expected);
  });

  it("gives the entry its name back as soon as it ends, so later keys reach the entry and not a finished editor", () => {
    key(item("a"), "F2");
    const editor = input();
    editor.value = "  site 2 ";
    key(editor, "Enter");
    expect(item("a").querySelector(".rename-input")).toBeNull();
    expect(item("a").querySelector(".wf-name")?.textContent).toBe("site 2");
    key(item("a"), "Enter");
    expect(calls).toStrictEqual(['rename a "  site 2 "', "activate a"]);
  });

  it("keeps its keys and clicks from the entry", () => {
    key(item("a"), "F2");
    const editor = input();
    editor.click();
    editor.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    key(editor, "F2");
    key(editor, "Enter");
    expect(calls).toStrictEqual(['rename a "site"']);
  });

  it.each([
    ["", true],
    ["   ", true],
    ["x".repeat(81), true],
    ["  new name ", false],
  ])("marks %j invalid: %s", (typed, invalid) => {
    key(item("a"), "F2");
    const editor = input();
    editor.value = typed;
    editor.dispatchEvent(new Event("input", { bubbles: true }));
    expect(editor.classList.contains("is-invalid")).toBe(invalid);
  });

  it("goes on through a re-render with what was typed, and ends without an answer when its entry goes", async () => {
    key(item("b"), "F2");
    input().value = "notes, typed";
    sidebar.render([entry(site), entry(notes, { open: true })]);
    await Promise.resolve();
    expect(input().value).toBe("notes, typed");
    expect(document.activeElement).toBe(input());
    expect(calls).toStrictEqual([]);

    sidebar.render([entry(site)]);
    await Promise.resolve();
    expect(sidebar.element.querySelector(".rename-input")).toBeNull();
    expect(calls).toStrictEqual([]);
  });
});

it("stops reporting once destroyed", () => {
  sidebar.render([entry(site)]);
  const li = item("a");
  sidebar.destroy();
  li.click();
  expect(sidebar.element.isConnected).toBe(false);
  expect(calls).toStrictEqual([]);
});
