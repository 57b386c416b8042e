import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FsEntry, ItemRef, TransferPlan, TransferResult, Workfolder } from "../../core/protocol";
import { workfolderRecord } from "../../core/test_records";
import { closeMenu } from "../../kit/ui";
import { menuButton } from "../../kit/test_menu";
import { toasts } from "../../kit/test_toasts";
import { FileClipboard, FileDragState } from "./file_clipboard";
import { failureMessage } from "./file_operations";
import { filePanels, type FilePanel } from "./filepanel";
import type { FilePanelBackEnd } from "./panel_dependencies";
import { searchTokens } from "./search_tokens";
import type { FilePanelOptions } from "../workspace/panel_contract";

const folder = (name: string): FsEntry => ({ name, dir: true, dimmed: false, link: false });
const file = (name: string): FsEntry => ({ name, dir: false, dimmed: false, link: false });

// A Workfolder on a pretend disk: folder path -> listing; a missing folder can't be listed.
let disk: Map<string, FsEntry[]>;
let sent: string[];
let clipboardText: string[];
let canTrash: boolean;
let panels: FilePanel[];
let hostCalls: string[];
let newSearchToken: () => number;

const backEnd: FilePanelBackEnd = {
  list: vi.fn((id: string, path: string) => {
    sent.push(`list ${id} ${path}`);
    const listing = disk.get(path);
    return listing === undefined ? Promise.reject(new Error(`Not found: ${path}`)) : Promise.resolve(listing);
  }),
  search: vi.fn((id: string, query: string, token: number) => {
    sent.push(`search ${id} ${JSON.stringify(query)} ${token}`);
    return Promise.resolve(null);
  }),
  create: vi.fn((id: string, parent: string, name: string, dir: boolean) => {
    sent.push(`create ${parent} ${name} ${dir}`);
    disk.get(parent)!.unshift(dir ? folder(name) : file(name));
    if (dir) disk.set(parent === "" ? name : `${parent}/${name}`, []);
    return Promise.resolve(parent === "" ? name : `${parent}/${name}`);
  }),
  rename: vi.fn((id: string, path: string, name: string) => {
    sent.push(`rename ${path} ${name}`);
    if (name === "taken") return Promise.reject(new Error("An item with this name already exists."));
    const slash = path.lastIndexOf("/");
    const parent = slash < 0 ? "" : path.slice(0, slash);
    const target = parent === "" ? name : `${parent}/${name}`;
    const entry = disk.get(parent)!.find((candidate) => candidate.name === path.slice(slash + 1))!;
    entry.name = name;
    for (const key of [...disk.keys()]) {
      if (key === path || key.startsWith(`${path}/`)) {
        disk.set(target + key.slice(path.length), disk.get(key)!);
        disk.delete(key);
      }
    }
    return Promise.resolve(target);
  }),
  recycleCheck: vi.fn(() => Promise.resolve(canTrash)),
  recycle: vi.fn((id: string, paths: string[]) => {
    sent.push(`recycle ${paths.join(",")}`);
    return Promise.resolve(null);
  }),
  deletePermanent: vi.fn((id: string, paths: string[]) => {
    sent.push(`delete ${paths.join(",")}`);
    return Promise.resolve(null);
  }),
  planTransfer: vi.fn((kind: string, sources: ItemRef[], target: ItemRef) => {
    sent.push(`plan ${kind} ${sources.map((s) => `${s.workfolderId}:${s.path}`).join(",")} -> ${target.workfolderId}:${target.path}`);
    const plan: TransferPlan = {
      items: sources.map((s) => ({ name: s.path, dir: false, missing: false, conflict: false, unchanged: false })),
      totals: { files: sources.length, bytes: 1 },
    };
    return Promise.resolve(plan);
  }),
  runTransfer: vi.fn(() => {
    const result: TransferResult = { skipped: [], errors: [], canceled: false, created: [] };
    return Promise.resolve(result);
  }),
  cancelTransfer: vi.fn(() => Promise.resolve(null)),
  openDefault: vi.fn(() => Promise.resolve(null)),
  openInExplorer: vi.fn((id: string, path: string) => {
    sent.push(`explorer ${path}`);
    return Promise.resolve(null);
  }),
};

const clipboard = new FileClipboard();
const drag = new FileDragState();
const makePanel = filePanels({
  backEnd,
  onProgress: () => Promise.resolve(() => {}),
  writeClipboard: (text) => {
    clipboardText.push(text);
    return Promise.resolve();
  },
  clipboard,
  drag,
  newJobId: () => "job",
  newSearchToken: () => newSearchToken(),
});

function options(workfolder: Workfolder, expanded: string[] = []): FilePanelOptions {
  return {
    workfolder,
    expanded,
    openFile: (path) => hostCalls.push(`open ${path}`),
    openTerminalHere: (path) => {
      hostCalls.push(`terminal ${path}`);
      return Promise.resolve();
    },
    onRenamed: (from, to) => hostCalls.push(`renamed ${from} ${to}`),
    onExpandedChange: () => hostCalls.push("expanded"),
    setShowHidden: (show) => hostCalls.push(`hidden ${show}`),
  };
}

async function open(expanded: string[] = [], workfolder = workfolderRecord("w", "site")): Promise<FilePanel> {
  const panel = makePanel(options(workfolder, expanded));
  panels.push(panel);
  document.body.append(panel.element);
  await panel.show();
  await frame();
  return panel;
}

// Lets promises settle and the queued render run.
async function frame(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  }
}

const drawn = (panel: FilePanel): string[] =>
  [...panel.element.querySelectorAll<HTMLElement>(".fp-row")]
    .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
    .map((row) => `${row.getAttribute("aria-level")}:${row.dataset.path ?? "(new)"}${row.classList.contains("is-selected") ? "*" : ""}`);

const rowElement = (panel: FilePanel, path: string): HTMLElement => {
  const found = [...panel.element.querySelectorAll<HTMLElement>(".fp-row")].find((row) => row.dataset.path === path);
  if (found === undefined) throw new Error(`no row ${path}`);
  return found;
};

const status = (panel: FilePanel): string | null => {
  const element = panel.element.querySelector<HTMLElement>(".fp-status")!;
  return element.hidden ? null : element.textContent;
};

/** Presses a key on `target`; answers the event, to tell whether it was taken. */
function key(target: EventTarget, name: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

function click(target: Element, init: MouseEventInit = {}, type = "click"): void {
  target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
}

/** Sends a drag event with its own drag data (or the one given); answers the event. */
function dragEvent(type: string, target: Element, init: { ctrlKey?: boolean; transfer?: DataTransfer } = {}): Event {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, ctrlKey: init.ctrlKey === true });
  Object.defineProperty(event, "dataTransfer", { value: init.transfer ?? new DataTransfer() });
  target.dispatchEvent(event);
  return event;
}

const nameInput = (panel: FilePanel): HTMLInputElement => panel.element.querySelector<HTMLInputElement>(".fp-input")!;

function typeName(panel: FilePanel, text: string): void {
  const input = nameInput(panel);
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// Types a Quick Filter query and waits for its search to be sent after the filter's delay; its token.
async function filterFor(panel: FilePanel, query: string): Promise<number> {
  const filter = panel.element.querySelector<HTMLInputElement>(".fp-filter")!;
  const before = sent.length;
  filter.value = query;
  filter.dispatchEvent(new Event("input"));
  const search = await vi.waitFor(() => {
    const found = sent.slice(before).find((line) => line.startsWith(`search ${panel.workfolder.id} ${JSON.stringify(query)} `));
    if (found === undefined) throw new Error(`no search for ${query}`);
    return found;
  });
  return Number(search.slice(search.lastIndexOf(" ") + 1));
}

const dialogButton = (label: string): HTMLButtonElement =>
  [...document.querySelectorAll<HTMLButtonElement>(".dialog button")].find((button) => button.textContent === label)!;

beforeEach(() => {
  document.body.replaceChildren(Object.assign(document.createElement("div"), { id: "toasts" }));
  disk = new Map([
    ["", [folder("a"), folder("b"), file("z.txt")]],
    ["a", [folder("b"), file("a1.txt")]],
    ["a/b", [folder("c")]],
    ["a/b/c", [file("deep.txt")]],
    ["b", [file("b1.txt")]],
  ]);
  sent = [];
  clipboardText = [];
  hostCalls = [];
  canTrash = true;
  panels = [];
  newSearchToken = searchTokens();
  clipboard.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  closeMenu();
  for (const panel of panels) panel.destroy();
  document.body.replaceChildren();
});

describe("first load", () => {
  it("lists the root and the stored expanded folders, dropping those below a collapsed parent", async () => {
    const expanded = ["a/b", "b/x", "a"];
    const panel = await open(expanded);
    expect(sent).toEqual(["list w ", "list w a", "list w a/b", "list w b/x"]);
    expect(drawn(panel)).toEqual(["1:a", "2:a/b", "3:a/b/c", "2:a/a1.txt", "1:b", "1:z.txt"]);
    expect(expanded).toEqual(["a/b", "a"]);
    expect(rowElement(panel, "a").getAttribute("aria-expanded")).toBe("true");
    expect(rowElement(panel, "z.txt").hasAttribute("aria-expanded")).toBe(false);
  });

  it("asks for every level at once, and takes a change reported before the answers once they are in", async () => {
    const panel = makePanel(options(workfolderRecord("w", "site"), ["a", "a/b"]));
    panels.push(panel);
    document.body.append(panel.element);
    // The answers are held back, each as the disk was when it was asked for.
    const answers: (() => void)[] = [];
    for (let i = 0; i < 3; i++) {
      vi.mocked(backEnd.list).mockImplementationOnce((id, path) => {
        sent.push(`list ${id} ${path}`);
        const listing = disk.get(path) ?? [];
        return new Promise((resolve) => answers.push(() => resolve(listing)));
      });
    }
    const shown = panel.show();
    await frame();
    expect(sent).toEqual(["list w ", "list w a", "list w a/b"]);
    disk.set("a", [folder("b"), file("a1.txt"), file("a2.txt")]);
    panel.onChanges({ workfolderId: "w", dirs: ["a"], files: [], all: false });
    for (const answer of answers) answer();
    await shown;
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "2:a/b", "3:a/b/c", "2:a/a1.txt", "2:a/a2.txt", "1:b", "1:z.txt"]);
  });

  it("says when the folder is empty, and shows a root listing's failure", async () => {
    disk.set("", []);
    expect(status(await open())).toBe("This folder is empty.");
    disk.delete("");
    const failed = await open();
    expect(status(failed)).toBe("Not found: ");
    expect(drawn(failed)).toEqual([]);
  });

  it("draws only the rows in view and a few more of a huge folder", async () => {
    disk.set("", Array.from({ length: 10_000 }, (_, i) => file(`f${i}`)));
    const panel = await open();
    const count = panel.element.querySelectorAll(".fp-row").length;
    expect(count).toBeGreaterThan(0);
    expect(count).toBeLessThanOrEqual(Math.ceil(600 / 28) + 16);
    expect(panel.element.querySelector<HTMLElement>(".fp-spacer")!.style.height).toBe(`${10_000 * 28}px`);
  });

  it("draws a place it was scrolled to as a panel opened there does, with the elements it had", async () => {
    // Folders, links, files and dimmed entries by turns: an element drawn again for another row
    // must lose what its last row had.
    disk.set(
      "",
      Array.from({ length: 3_000 }, (_, i) => ({ name: `e${i}`, dir: i % 3 === 0, dimmed: i % 5 === 0, link: i % 3 === 1 })),
    );
    const described = (panel: FilePanel): string[] =>
      [...panel.element.querySelectorAll<HTMLElement>(".fp-row")]
        .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
        .map((row) => {
          const attributes = [...row.attributes].map(({ name, value }) => `${name}=${value}`).sort();
          return `${attributes.join(" ")} | ${row.textContent} | ${row.querySelector("path")!.getAttribute("d")}`;
        });
    const scrollTo = async (panel: FilePanel, top: number): Promise<void> => {
      panel.scroller.scrollTop = top;
      panel.scroller.dispatchEvent(new Event("scroll"));
      await frame();
    };
    const scrolled = await open();
    scrolled.select("e1001", "single");
    for (const top of [10, 28 * 20 + 5]) await scrollTo(scrolled, top);
    const elements = new Set(scrolled.element.querySelectorAll(".fp-row"));
    await scrollTo(scrolled, 28 * 1000);
    const fresh = await open();
    fresh.select("e1001", "single");
    await scrollTo(fresh, 28 * 1000);
    expect(described(scrolled)).toEqual(described(fresh));
    expect(described(scrolled).some((row) => row.includes("is-selected") && row.includes("data-path=e1001"))).toBe(true);
    const now = [...scrolled.element.querySelectorAll(".fp-row")];
    expect(now.length).toBe(elements.size);
    expect(now.every((row) => elements.has(row))).toBe(true);
  });
});

describe("refresh", () => {
  it("forgets a removed folder with everything expanded below it", async () => {
    const expanded = ["a", "a/b", "a/b/c"];
    const panel = await open(expanded);
    disk.set("a", [file("a1.txt")]);
    disk.delete("a/b");
    disk.delete("a/b/c");
    panel.onChanges({ workfolderId: "w", dirs: ["a"], files: [], all: false });
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "2:a/a1.txt", "1:b", "1:z.txt"]);
    expect(expanded).toEqual(["a"]);
  });

  it("drops a folder that can't be listed any more, quietly", async () => {
    const panel = await open(["b"]);
    disk.delete("b");
    panel.onChanges({ workfolderId: "w", dirs: ["b", "never-loaded"], files: [], all: false });
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
    expect(document.querySelector(".toast")).toBeNull();
  });

  // How a root that failed to list is listed again once its folder is back.
  const comebacks: [string, (panel: FilePanel) => void][] = [
    ["its next change", (panel) => panel.onChanges({ workfolderId: "w", dirs: [""], files: [], all: false })],
    ["an event for every folder", (panel) => panel.onChanges({ workfolderId: "w", dirs: [], files: [], all: true })],
    ["a reload (Retry, Show hidden, the Exclude List)", (panel) => panel.reloadAll()],
  ];

  it.each(comebacks)("lists a root that went away and came back again on %s", async (_, comeBack) => {
    const panel = await open(["a"]);
    const root = disk.get("")!;
    disk.delete("");
    panel.onChanges({ workfolderId: "w", dirs: [], files: [], all: true });
    await frame();
    expect(status(panel)).toBe("Not found: ");
    expect(drawn(panel)).toEqual([]);
    disk.set("", root);
    comeBack(panel);
    await frame();
    expect(status(panel)).toBeNull();
    expect(drawn(panel)).toEqual(["1:a", "2:a/b", "2:a/a1.txt", "1:b", "1:z.txt"]);
  });

  it.each(comebacks)("lists a root that could not be listed at first on %s", async (_, comeBack) => {
    const root = disk.get("")!;
    disk.delete("");
    const panel = await open();
    expect(status(panel)).toBe("Not found: ");
    disk.set("", root);
    comeBack(panel);
    await frame();
    expect(status(panel)).toBeNull();
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
  });

  it("tells folders apart by letter case", async () => {
    const panel = await open(["a"]);
    sent = [];
    panel.onChanges({ workfolderId: "w", dirs: ["A"], files: [], all: false });
    await frame();
    expect(sent).toEqual([]);
  });

  it("reloads every loaded folder once for an all-event, also when more arrive meanwhile", async () => {
    const panel = await open(["a"]);
    sent = [];
    const all = { workfolderId: "w", dirs: [], files: [], all: true };
    panel.onChanges(all);
    panel.onChanges(all);
    panel.onChanges(all);
    await frame();
    expect(sent.sort()).toEqual(["list w ", "list w ", "list w a", "list w a"]);
  });
});

describe("selection and keys", () => {
  it("extends with Shift+ArrowDown from the cursor, toggles with Ctrl+click", async () => {
    const panel = await open();
    click(rowElement(panel, "b"));
    key(panel.scroller, "ArrowDown", { shiftKey: true });
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "1:b*", "1:z.txt*"]);
    click(rowElement(panel, "b"), { ctrlKey: true });
    await frame();
    expect(panel.selection()).toEqual(["z.txt"]);
  });

  // Keys pressed from the cursor on "b" (selected alone): "+ctrl" and "+shift" add modifiers.
  const ctrlKeys: [string[], string, string[]][] = [
    [["ArrowDown+ctrl"], "z.txt", ["b"]],
    [["ArrowUp+ctrl"], "a", ["b"]],
    [["End+ctrl"], "z.txt", ["b"]],
    [["Home+ctrl"], "a", ["b"]],
    [["ArrowUp+ctrl", " +ctrl"], "a", ["a", "b"]],
    [["ArrowDown+ctrl", " +ctrl", "Home+ctrl", " +ctrl", "ArrowDown+ctrl", " +ctrl"], "b", ["a", "z.txt"]],
    [["ArrowRight+ctrl", "ArrowRight+ctrl"], "b/b1.txt", ["b"]],
    [["ArrowRight", "ArrowDown", "ArrowLeft+ctrl"], "b", ["b/b1.txt"]],
    [["Home+ctrl", "End+shift"], "z.txt", ["b", "z.txt"]],
  ];

  it.each(ctrlKeys)("with Ctrl held %j moves the cursor only: it ends on %s with %j selected", async (keys, cursor, selection) => {
    const panel = await open();
    click(rowElement(panel, "b"));
    for (const pressed of keys) {
      const [name, ...modifiers] = pressed.split("+");
      key(panel.scroller, name!, { ctrlKey: modifiers.includes("ctrl"), shiftKey: modifiers.includes("shift") });
      await frame();
    }
    expect(panel.cursor).toBe(cursor);
    expect(panel.selection()).toEqual(selection);
    expect(panel.element.querySelector(".fp-row.is-cursor")?.getAttribute("data-path")).toBe(cursor);
  });

  it("leaves Ctrl with keys the tree has no use for to the page", async () => {
    const panel = await open();
    click(rowElement(panel, "b"));
    for (const name of ["Enter", "a", "F2"]) {
      expect(key(panel.scroller, name, { ctrlKey: true }).defaultPrevented).toBe(false);
    }
  });

  it("expands with ArrowRight, steps into the folder, and back out with ArrowLeft", async () => {
    const panel = await open();
    click(rowElement(panel, "a"));
    key(panel.scroller, "ArrowRight");
    await frame();
    key(panel.scroller, "ArrowRight");
    await frame();
    expect(panel.cursor).toBe("a/b");
    key(panel.scroller, "ArrowLeft");
    await frame();
    expect(panel.cursor).toBe("a");
    key(panel.scroller, "ArrowLeft");
    await frame();
    expect(drawn(panel)).toEqual(["1:a*", "1:b", "1:z.txt"]);
  });

  it("opens a file on Enter and a double click, and toggles a folder", async () => {
    const panel = await open();
    click(rowElement(panel, "z.txt"), {}, "dblclick");
    click(rowElement(panel, "b"));
    key(panel.scroller, "Enter");
    await frame();
    expect(hostCalls).toEqual(["open z.txt", "expanded"]);
    expect(drawn(panel)).toContain("2:b/b1.txt");
  });
});

describe("an event on a row drawn before a change", () => {
  // The page's frames are held from here on: the rows stay drawn as they were until `release`.
  function holdFrames(): { release: () => void } {
    const waiting: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => waiting.push(callback));
    return {
      release: () => {
        vi.unstubAllGlobals();
        for (const callback of waiting.splice(0)) callback(performance.now());
      },
    };
  }

  // Lets the promises of what an event started settle, without a frame.
  async function settle(): Promise<void> {
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  }

  // What the user does to the element drawn for folder "b"; a drop brings "z.txt", dragged before the change.
  const actions: Record<string, (element: HTMLElement) => Promise<void>> = {
    "a click": async (element) => click(element),
    "a double click": async (element) => click(element, {}, "dblclick"),
    "a right click's Delete": async (element) => {
      click(element, {}, "contextmenu");
      const remove = [...document.querySelectorAll<HTMLButtonElement>(".menu button")].find((button) => button.textContent === "Delete");
      if (remove === undefined) return;
      remove.click();
      await vi.waitFor(() => expect(dialogButton("Move to Trash")).toBeDefined());
      dialogButton("Move to Trash").click();
    },
    "a drop": async (element) => void dragEvent("drop", element),
  };

  // The change the watcher reports between the rebuild and the next frame.
  const changes: Record<string, () => void> = {
    "another folder came in above it": () => {
      disk.set("", [folder("a"), folder("a0"), folder("b"), file("z.txt")]);
      disk.set("a0", []);
    },
    "it was removed": () => {
      disk.set("", [folder("a"), file("z.txt")]);
      disk.delete("b");
    },
  };

  // Action, change, and what follows: the selection, the expanded folders, and what was opened, trashed or moved.
  const cases: [string, string, { selection: string[]; expanded: string[]; calls: string[] }][] = [
    ["a click", "another folder came in above it", { selection: ["b"], expanded: [], calls: [] }],
    ["a double click", "another folder came in above it", { selection: [], expanded: ["b"], calls: ["expanded"] }],
    ["a right click's Delete", "another folder came in above it", { selection: ["b"], expanded: [], calls: ["recycle b"] }],
    ["a drop", "another folder came in above it", { selection: ["z.txt"], expanded: [], calls: ["plan move w:z.txt -> w:b"] }],
    ["a click", "it was removed", { selection: [], expanded: [], calls: [] }],
    ["a double click", "it was removed", { selection: [], expanded: [], calls: [] }],
    ["a right click's Delete", "it was removed", { selection: [], expanded: [], calls: [] }],
    ["a drop", "it was removed", { selection: ["z.txt"], expanded: [], calls: [] }],
  ];

  it.each(cases)("%s on the drawn row of a folder after %s acts on that folder, or on nothing once it is gone", async (action, change, expected) => {
    const panel = await open();
    const shown = rowElement(panel, "b");
    if (action === "a drop") {
      dragEvent("dragstart", rowElement(panel, "z.txt"));
      await frame();
    }
    const frames = holdFrames();
    changes[change]!();
    panel.onChanges({ workfolderId: "w", dirs: [""], files: [], all: false });
    await vi.waitFor(() => expect(panel.rows.map((row) => row.path)).not.toEqual(["a", "b", "z.txt"]));
    await actions[action]!(shown);
    await settle();
    frames.release();
    await frame();
    expect({
      selection: panel.selection(),
      expanded: panel.expandedPaths,
      calls: [...hostCalls, ...sent.filter((line) => /^(plan|recycle) /.test(line))],
    }).toEqual(expected);
    expect(drag.active).toBe(false);
  });
});

describe("Quick Filter", () => {
  it("searches once after a pause in typing and ignores batches of an older search", async () => {
    vi.useFakeTimers();
    const panel = await (async () => {
      vi.useRealTimers();
      const opened = await open();
      vi.useFakeTimers();
      return opened;
    })();
    const filter = panel.element.querySelector<HTMLInputElement>(".fp-filter")!;
    sent = [];
    for (const text of ["re", "rea"]) {
      filter.value = text;
      filter.dispatchEvent(new Event("input"));
      vi.advanceTimersByTime(50);
    }
    vi.advanceTimersByTime(120);
    vi.useRealTimers();
    expect(sent).toEqual(['search w "rea" 1']);
    panel.onSearch({ workfolderId: "w", token: 0, matches: [{ path: "old.txt", dir: false, dimmed: false }], done: false });
    panel.onSearch({ workfolderId: "w", token: 1, matches: [{ path: "x/y/read.me", dir: false, dimmed: false }], done: false });
    await frame();
    expect(status(panel)).toBe("Searching…");
    expect(drawn(panel)).toEqual(["1:x", "2:x/y", "3:x/y/read.me"]);
    expect(rowElement(panel, "x").hasAttribute("aria-expanded")).toBe(false);
    click(rowElement(panel, "x"));
    key(panel.scroller, "Enter");
    click(rowElement(panel, "x/y/read.me"));
    key(panel.scroller, "Enter");
    expect(hostCalls).toEqual(["open x/y/read.me"]);
    panel.onSearch({ workfolderId: "w", token: 1, matches: [], done: true });
    await frame();
    expect(status(panel)).toBeNull();

    key(filter, "Escape");
    await frame();
    expect(sent.at(-1)).toBe('search w "" 2');
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
  });

  it("a tab opened again takes no result of the search its closed panel left running, which is ended", async () => {
    const closed = await open();
    const old = await filterFor(closed, "rea");
    closed.destroy();
    expect(sent.at(-1)).toBe(`search w "" ${old + 1}`);
    const again = await open();
    const current = await filterFor(again, "rea");
    expect(current).toBeGreaterThan(old + 1);
    again.onSearch({ workfolderId: "w", token: old, matches: [{ path: "old.txt", dir: false, dimmed: false }], done: true });
    await frame();
    expect(drawn(again)).toEqual([]);
    expect(status(again)).toBe("Searching…");
  });

  it("a panel closed in tree mode stops no search", async () => {
    const panel = await open();
    await filterFor(panel, "rea");
    key(panel.element.querySelector(".fp-filter")!, "Escape");
    const before = sent.length;
    panel.destroy();
    expect(sent.length).toBe(before);
  });

  it("counts blanks as no filter and says when nothing matched", async () => {
    const panel = await open();
    const token = await filterFor(panel, "nope");
    panel.onSearch({ workfolderId: "w", token, matches: [], done: true });
    await frame();
    expect(status(panel)).toBe("No matches.");
    const filter = panel.element.querySelector<HTMLInputElement>(".fp-filter")!;
    filter.value = "   ";
    filter.dispatchEvent(new Event("input"));
    await vi.waitFor(() => expect(sent.at(-1)).toBe(`search w "" ${token + 1}`));
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
  });
});

describe("context menu", () => {
  const labels = (): string[] =>
    [...document.querySelectorAll(".menu > *")].map((element) =>
      element.classList.contains("menu-sep") ? "|" : `${element.textContent}${(element as HTMLButtonElement).disabled ? " (off)" : ""}`,
    );

  it("on empty space offers creating, pasting, the root's path and the terminal", async () => {
    const panel = await open();
    click(panel.scroller, { clientX: 5, clientY: 5 }, "contextmenu");
    expect(labels()).toEqual([
      "New File", "New Folder", "|",
      "Cut (off)", "Copy (off)", "Paste (off)", "|",
      "Copy Path", "Copy Relative Path (off)", "|",
      "Show in File Manager", "Open Terminal Here",
    ]);
    menuButton("Copy Path").click();
    await frame();
    expect(clipboardText).toEqual(["/home/ada/site"]);
  });

  it("on a file offers opening and no terminal; on a folder the reverse", async () => {
    const panel = await open();
    click(rowElement(panel, "z.txt"), {}, "contextmenu");
    expect(labels()).toEqual([
      "New File", "New Folder", "|",
      "Open", "Open with Default App", "|",
      "Cut", "Copy", "Paste (off)", "|",
      "Rename", "Delete", "|",
      "Copy Path", "Copy Relative Path", "|",
      "Show in File Manager",
    ]);
    click(rowElement(panel, "a"), {}, "contextmenu");
    expect(labels()).toContain("Open Terminal Here");
    expect(labels()).not.toContain("Open");
    menuButton("Show in File Manager").click();
    expect(sent.at(-1)).toBe("explorer a");
  });

  // A menu item chosen on folder "b" after the watcher reported it gone, and what follows.
  it.each([
    ["New File", { plans: [], toasts: ['The folder "b" is no longer there: the new file was not created.'] }],
    ["Paste", { plans: ["plan copy w:z.txt -> w:b"], toasts: [] }],
  ])("%s from a folder's menu, chosen once the folder is gone, goes to that folder and to no other", async (item, expected) => {
    const panel = await open();
    clipboard.set([{ workfolderId: "w", path: "z.txt" }], "copy");
    click(rowElement(panel, "b"), {}, "contextmenu");
    disk.set("", [folder("a"), file("z.txt")]);
    disk.delete("b");
    panel.onChanges({ workfolderId: "w", dirs: [""], files: [], all: false });
    await frame();
    menuButton(item).click();
    await frame();
    expect(panel.operations.editing).toBe(false);
    expect({ plans: sent.filter((line) => line.startsWith("plan")), toasts: toasts() }).toEqual(expected);
  });

  it("copies absolute native paths one a line, and relative ones as they are", async () => {
    const panel = await open(["a"]);
    click(rowElement(panel, "a/a1.txt"));
    click(rowElement(panel, "z.txt"), { ctrlKey: true });
    await panel.operations.copyPaths(panel.selection(), false);
    await panel.operations.copyPaths(panel.selection(), true);
    expect(clipboardText).toEqual(["/home/ada/site/a/a1.txt\n/home/ada/site/z.txt", "a/a1.txt\nz.txt"]);
  });
});

describe("inline create and rename", () => {
  it("refuses a name as it is typed, and creates a file that then opens", async () => {
    const panel = await open();
    await panel.operations.startNew(false, "b");
    await frame();
    expect(drawn(panel)).toEqual(["1:a", "1:b", "2:(new)", "2:b/b1.txt", "1:z.txt"]);
    typeName(panel, "bad?name");
    expect(panel.element.querySelector(".fp-error")?.textContent).toBe('A name can\'t contain "?".');
    expect(nameInput(panel).classList.contains("is-invalid")).toBe(true);
    key(nameInput(panel), "Enter");
    await frame();
    expect(sent.filter((line) => line.startsWith("create"))).toEqual([]);
    typeName(panel, "new.txt");
    expect(panel.element.querySelector<HTMLElement>(".fp-error")!.hidden).toBe(true);
    key(nameInput(panel), "Enter");
    await frame();
    expect(sent).toContain("create b new.txt false");
    expect(hostCalls).toContain("open b/new.txt");
    expect(panel.selection()).toEqual(["b/new.txt"]);
    expect(panel.element.querySelector(".fp-input")).toBeNull();
  });

  it.each([
    ["New Folder", "M1.5 3.5h4.5l1.5 1.5h7v8h-13z"],
    ["New File", "M3.5 1.5h6l3 3v10h-9z M9.5 1.5v3h3"],
  ])("draws the placeholder of %s with the icon of what it makes, and nothing to expand", async (item, icon) => {
    const panel = await open();
    click(panel.scroller, {}, "contextmenu");
    menuButton(item).click();
    await frame();
    const placeholder = [...panel.element.querySelectorAll<HTMLElement>(".fp-row")].find((row) => row.dataset.path === undefined)!;
    expect(placeholder.querySelector(".fp-icon path")?.getAttribute("d")).toBe(icon);
    expect(placeholder.querySelector(".fp-chevron")?.textContent).toBe("");
    expect(placeholder.hasAttribute("aria-expanded")).toBe(false);
  });

  // A Quick Filter result's row, the menu item chosen on it, and the folder the item goes into.
  const fromResults: [string, string, string, string][] = [
    ["a file three levels down", "a/b/c/deep.txt", "New File", "a/b/c"],
    ["a folder two levels down", "a/b/c", "New Folder", "a/b/c"],
    ["a folder one level down", "a/b", "New File", "a/b"],
    ["a folder at the top", "a", "New Folder", "a"],
  ];

  it.each(fromResults)("from the Quick Filter's row of %s, creates in its folder with the name box shown, and the tree keeps its keys", async (_, path, item, parent) => {
    const panel = await open();
    const token = await filterFor(panel, "deep");
    panel.onSearch({ workfolderId: "w", token, matches: [{ path: "a/b/c/deep.txt", dir: false, dimmed: false }], done: true });
    await frame();
    click(rowElement(panel, path), {}, "contextmenu");
    menuButton(item).click();
    await frame();
    const level = parent.split("/").length;
    const rows = drawn(panel);
    expect(rows[rows.indexOf(`${level}:${parent}`) + 1]).toBe(`${level + 1}:(new)`);
    expect(panel.element.querySelector(".fp-editbox")?.isConnected).toBe(true);
    expect(document.activeElement).toBe(nameInput(panel));
    typeName(panel, "made");
    key(nameInput(panel), "Enter");
    await frame();
    const dir = item === "New Folder";
    expect(sent).toContain(`create ${parent} made ${dir}`);
    expect(panel.selection()).toEqual([`${parent}/made`]);
    key(panel.scroller, "ArrowUp");
    await frame();
    expect(panel.cursor).toBe(parent);
  });

  it("from the Quick Filter's row in a folder that is gone, opens no edit and the tree keeps its keys", async () => {
    const panel = await open();
    const token = await filterFor(panel, "x");
    panel.onSearch({ workfolderId: "w", token, matches: [{ path: "gone/x.txt", dir: false, dimmed: false }], done: true });
    await frame();
    click(rowElement(panel, "gone/x.txt"), {}, "contextmenu");
    menuButton("New File").click();
    await frame();
    expect(panel.operations.editing).toBe(false);
    expect(toasts()).toEqual(['The folder "gone" is no longer there: the new file was not created.']);
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
    key(panel.scroller, "ArrowDown");
    await frame();
    expect(panel.cursor).toBe("a");
  });

  // An edit started from folder "b"'s menu, while "b" is deleted.
  const newInDeletedFolder = (item: string): [(panel: FilePanel) => void, () => void] => [
    (panel) => {
      click(rowElement(panel, "b"), {}, "contextmenu");
      menuButton(item).click();
    },
    () => {
      disk.set("", [folder("a"), file("z.txt")]);
      disk.delete("b");
    },
  ];

  // How the edit starts in folder "b" (expanded), the change that takes its row away, and the toast that says so.
  const vanishing: [string, (panel: FilePanel) => void, () => void, string][] = [
    [
      "F2's rename of a file a checkout removed",
      (panel) => {
        click(rowElement(panel, "b/b1.txt"));
        key(panel.scroller, "F2");
      },
      () => disk.set("b", []),
      '"b1.txt" is no longer there: it was not renamed.',
    ],
    ["New File in a folder deleted meanwhile", ...newInDeletedFolder("New File"), 'The folder "b" is no longer there: the new file was not created.'],
    ["New Folder in a folder deleted meanwhile", ...newInDeletedFolder("New Folder"), 'The folder "b" is no longer there: the new folder was not created.'],
  ];

  it.each(vanishing)("ends %s once its row is gone, says so, and the tree answers keys again", async (_, start, change, message) => {
    const panel = await open(["b"]);
    start(panel);
    await frame();
    expect(document.activeElement).toBe(nameInput(panel));
    typeName(panel, "typed");
    change();
    panel.onChanges({ workfolderId: "w", dirs: ["", "b"], files: [], all: false });
    await frame();
    expect(panel.operations.editing).toBe(false);
    expect(panel.element.querySelector(".fp-editbox")).toBeNull();
    expect(toasts()).toEqual([message]);
    expect(document.activeElement).toBe(panel.scroller);
    expect(key(panel.scroller, "ArrowDown").defaultPrevented).toBe(true);
    await frame();
    expect(panel.cursor).toBe("a");
  });

  it("cancels an edit whose name is refused when the focus leaves", async () => {
    const panel = await open();
    await panel.operations.startNew(true, "");
    await frame();
    typeName(panel, "a:b");
    nameInput(panel).blur();
    await frame();
    expect(panel.element.querySelector(".fp-input")).toBeNull();
    expect(drawn(panel)).toEqual(["1:a", "1:b", "1:z.txt"]);
  });

  it("sends nothing for an unchanged name, a rename for a change of letter case only", async () => {
    const panel = await open();
    panel.operations.startRename("z.txt");
    await frame();
    expect(nameInput(panel).value).toBe("z.txt");
    key(nameInput(panel), "Enter");
    await frame();
    expect(sent.filter((line) => line.startsWith("rename"))).toEqual([]);
    panel.operations.startRename("z.txt");
    await frame();
    typeName(panel, "Z.txt");
    key(nameInput(panel), "Enter");
    await frame();
    expect(sent).toContain("rename z.txt Z.txt");
    expect(hostCalls).toContain("renamed z.txt Z.txt");
    expect(drawn(panel)).toContain("1:Z.txt*");
  });

  it("keeps the edit open with the back end's refusal", async () => {
    const panel = await open();
    panel.operations.startRename("b");
    await frame();
    typeName(panel, "taken");
    key(nameInput(panel), "Enter");
    await frame();
    expect(panel.element.querySelector(".fp-error")?.textContent).toBe("An item with this name already exists.");
    expect(nameInput(panel).value).toBe("taken");
  });

  it("keeps a renamed folder and its sub-folders expanded under the new name", async () => {
    const expanded = ["a", "a/b"];
    const panel = await open(expanded);
    panel.operations.startRename("a");
    await frame();
    typeName(panel, "q");
    key(nameInput(panel), "Enter");
    await frame();
    expect(expanded).toEqual(["q", "q/b"]);
    expect(drawn(panel)).toEqual(["1:q*", "2:q/b", "3:q/b/c", "2:q/a1.txt", "1:b", "1:z.txt"]);
    expect(hostCalls).toContain("renamed a q");
  });
});

describe("delete", () => {
  it("asks before moving to the trash, and can be cancelled", async () => {
    const panel = await open();
    click(rowElement(panel, "z.txt"));
    key(panel.scroller, "Delete");
    await frame();
    expect(document.querySelector(".dialog p")?.textContent).toBe("Move 1 item(s) to the Trash?");
    dialogButton("Cancel").click();
    await frame();
    expect(sent.some((line) => line.startsWith("recycle"))).toBe(false);
    key(panel.scroller, "Delete");
    await frame();
    dialogButton("Move to Trash").click();
    await frame();
    expect(sent).toContain("recycle z.txt");
  });

  it("asks about deleting permanently where there is no trash, with Cancel first", async () => {
    canTrash = false;
    const panel = await open();
    const deleting = panel.operations.deleteItems(["a", "z.txt"]);
    await frame();
    const dialog = [...document.querySelectorAll(".dialog")].at(-1)!;
    expect(dialog.querySelector("p")?.textContent).toBe(
      "2 item(s) can't go to the Trash on this drive. Delete them permanently?",
    );
    expect(dialog.querySelector(".btn-primary")?.textContent).toBe("Cancel");
    [...dialog.querySelectorAll("button")].find((button) => button.textContent === "Delete permanently")!.click();
    await deleting;
    expect(sent).toContain("delete a,z.txt");
  });
});

describe("names that are not valid UTF-8", () => {
  it("explain why they can't be renamed or deleted", () => {
    expect(failureMessage(["a/bad\uFFFD.txt"], "Not found: bad\uFFFD.txt")).toBe(
      '"bad\uFFFD.txt" has a name that is not valid UTF-8 text, so it can\'t be renamed or deleted here; use the terminal. (Not found: bad\uFFFD.txt)',
    );
    expect(failureMessage(["a:b\\c.txt"], "Access denied.")).toBe("Access denied.");
  });
});

describe("File Clipboard", () => {
  it("moves cut items into another tab's folder once, and dims them while they wait", async () => {
    const one = await open();
    const two = await open([], workfolderRecord("v", "notes"));
    click(rowElement(one, "z.txt"));
    key(one.scroller, "x", { ctrlKey: true });
    await frame();
    expect(rowElement(one, "z.txt").classList.contains("is-dimmed")).toBe(true);
    click(rowElement(two, "b"));
    key(two.scroller, "v", { ctrlKey: true });
    await frame();
    expect(sent).toContain("plan move w:z.txt -> v:b");
    expect(clipboard.entries()).toEqual([]);
    expect(rowElement(one, "z.txt").classList.contains("is-dimmed")).toBe(false);
  });

  it("keeps copied items for another paste", async () => {
    const panel = await open();
    click(rowElement(panel, "z.txt"));
    key(panel.scroller, "c", { ctrlKey: true });
    await panel.operations.paste("");
    await panel.operations.paste("a");
    expect(sent.filter((line) => line.startsWith("plan"))).toEqual(["plan copy w:z.txt -> w:", "plan copy w:z.txt -> w:a"]);
    expect(clipboard.entries()).toEqual([{ workfolderId: "w", path: "z.txt" }]);
  });
});

describe("drag and drop", () => {
  it.each([
    [false, "move"],
    [true, "copy"],
  ])("dropping a dragged file on a folder with Ctrl %s runs a %s into it", async (ctrlKey, kind) => {
    const panel = await open();
    const source = rowElement(panel, "z.txt");
    const transfer = new DataTransfer();
    dragEvent("dragstart", source, { transfer });
    expect(transfer.getData("application/x-quorvane-files")).toBe("1");
    expect(drag.active).toBe(true);
    expect(dragEvent("dragover", rowElement(panel, "b"), { ctrlKey }).defaultPrevented).toBe(true);
    await frame();
    expect(rowElement(panel, "b").classList.contains("is-drop-target")).toBe(true);
    // The element the drag started on is still the one in the document.
    expect(rowElement(panel, "z.txt")).toBe(source);
    dragEvent("drop", rowElement(panel, "b"), { ctrlKey });
    await frame();
    expect(sent).toContain(`plan ${kind} w:z.txt -> w:b`);
    expect(drag.active).toBe(false);
    expect(rowElement(panel, "b").classList.contains("is-drop-target")).toBe(false);
  });

  it("refuses what is dragged in from outside the page, also after a drag that never ended", async () => {
    const panel = await open();
    dragEvent("dragstart", rowElement(panel, "z.txt"));
    const files = new DataTransfer();
    files.items.add(new File(["x"], "outside.txt"));
    dragEvent("dragenter", rowElement(panel, "b"), { transfer: files });
    expect(drag.active).toBe(false);
    expect(dragEvent("dragover", rowElement(panel, "b")).defaultPrevented).toBe(false);
    dragEvent("drop", rowElement(panel, "b"));
    await frame();
    expect(sent.some((line) => line.startsWith("plan"))).toBe(false);
  });

  it("opens a collapsed folder the drag rests on", async () => {
    const panel = await open();
    dragEvent("dragstart", rowElement(panel, "z.txt"));
    vi.useFakeTimers();
    dragEvent("dragover", rowElement(panel, "b"));
    vi.advanceTimersByTime(799);
    expect(panel.isExpanded("b")).toBe(false);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await frame();
    expect(panel.isExpanded("b")).toBe(true);
    dragEvent("dragend", rowElement(panel, "z.txt"));
    expect(drag.active).toBe(false);
  });
});

