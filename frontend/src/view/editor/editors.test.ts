import { undo } from "@codemirror/commands";
import type { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultTabLayout } from "../../core/model";
import type { EditorEntry, OpenResult, SaveResult, Stamp, TextFormat, UnsavedBackup } from "../../core/protocol";
import { workfolderRecord } from "../../core/test_records";
import { pressDialogButton, shownDialog } from "../../kit/test_dialogs";
import { pageWithToasts, toasts } from "../../kit/test_toasts";
import type { EditorDoc } from "./editor_doc";
import { BACKUP_DELAY_MS, EditorArea, type EditorBackEnd } from "./editors";
import { BACKUP_PART_CHARS } from "./unsaved_backup";

const UTF8: TextFormat = { encoding: "utf8", bom: false, eol: "lf" };
const UTF16_CRLF: TextFormat = { encoding: "utf16le", bom: true, eol: "crlf" };
const BACKUP_ID = "0f0e0d0c-0b0a-4908-8706-050403020100";

interface DiskFile {
  text: string;
  format: TextFormat;
  stamp: Stamp;
}

/** The files of the Workfolder and the stored backups, as the back end would keep them. */
class FakeDisk {
  readonly files = new Map<string, DiskFile>();
  readonly backups = new Map<string, unknown>();
  /** The parts of the backups under way, by id. */
  readonly staged = new Map<string, string[]>();
  #clock = 1;

  put(path: string, text: string, format: TextFormat = UTF8): Stamp {
    const stamp = { mtime: String(this.#clock++), size: text.length };
    this.files.set(path, { text, format, stamp });
    return stamp;
  }

  stamp(path: string): Stamp | null {
    return this.files.get(path)?.stamp ?? null;
  }

  /** Keeps an Unsaved Backup of `path` under BACKUP_ID, as an earlier session left it. */
  putBackup(path: string, text: string, format: TextFormat, stamp: Stamp | null): void {
    this.backups.set(BACKUP_ID, { workfolderId: "wf-1", path, text, format, stamp, savedAt: "2026-05-01T12:00:00.000Z" });
  }

  backEnd() {
    const open = (_id: string, path: string, _force: boolean): Promise<OpenResult> => {
      const file = this.files.get(path);
      if (file === undefined) return Promise.reject(new Error(`Not found: /home/ada/app/${path}`));
      return Promise.resolve({ kind: "text", ...file });
    };
    const save = (_id: string, path: string, text: string, format: TextFormat, expected: Stamp | null) => {
      const current = this.stamp(path);
      let result: SaveResult;
      if (expected === null ? current !== null : current === null) {
        result = current === null ? { kind: "missing" } : { kind: "conflict" };
      } else if (expected !== null && (expected.mtime !== current?.mtime || expected.size !== current.size)) {
        result = { kind: "conflict" };
      } else {
        result = { kind: "saved", stamp: this.put(path, text, format) };
      }
      return Promise.resolve(result);
    };
    return {
      openFile: vi.fn(open),
      saveFile: vi.fn(save),
      statFile: vi.fn((_id: string, path: string) => Promise.resolve(this.stamp(path))),
      watchFiles: vi.fn((_id: string, _paths: string[]) => Promise.resolve(null)),
      openDefault: vi.fn((_id: string, _path: string) => Promise.resolve(null)),
      writeBackupPart: vi.fn((id: string, index: number, text: string, last: boolean) => {
        const parts = index === 0 ? [] : this.staged.get(id);
        if (parts?.length !== index) {
          this.staged.delete(id);
          return Promise.reject(new Error("Unsaved Backup failed: a part is missing or out of order."));
        }
        parts.push(text);
        this.staged.set(id, parts);
        if (last) {
          this.staged.delete(id);
          this.backups.set(id, JSON.parse(parts.join("")));
        }
        return Promise.resolve(null);
      }),
      readBackup: vi.fn((id: string) => Promise.resolve((this.backups.get(id) ?? null) as UnsavedBackup | null)),
      deleteBackup: vi.fn((id: string) => {
        this.staged.delete(id);
        this.backups.delete(id);
        return Promise.resolve(null);
      }),
    } satisfies EditorBackEnd;
  }
}

const areas: EditorArea[] = [];

function setUp() {
  const disk = new FakeDisk();
  const backEnd = disk.backEnd();
  const layout = defaultTabLayout();
  const options = {
    workfolder: workfolderRecord("wf-1", "app"),
    layout,
    fontSize: () => 14,
    onSessionChange: vi.fn(),
    onBackupCreated: vi.fn(),
  };
  const area = new EditorArea(backEnd, options);
  areas.push(area);
  document.body.append(area.element);
  return { disk, backEnd, layout, options, area };
}

/** Lets the awaited calls of the fake back end and what follows them run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

function doc(area: EditorArea, path: string): EditorDoc {
  const found = area.docs.find((candidate) => candidate.path === path);
  if (found === undefined) throw new Error(`${path} is not open`);
  return found;
}

/** The document's editor view; a document not yet shown has none. */
function viewOf(target: EditorDoc): EditorView {
  if (target.view === null) throw new Error(`${target.path} has not been shown`);
  return target.view;
}

function type(target: EditorDoc, text: string): void {
  const end = viewOf(target).state.doc.length;
  viewOf(target).dispatch({ changes: { from: end, insert: text }, userEvent: "input.type" });
}

function backspace(target: EditorDoc): void {
  const end = viewOf(target).state.doc.length;
  viewOf(target).dispatch({ changes: { from: end - 1, to: end }, userEvent: "delete.backward" });
}

function tabs(area: EditorArea): { name: string; title: string; active: boolean }[] {
  return [...area.element.querySelectorAll(".ed-tab")].map((tab) => ({
    name: tab.querySelector(".ed-tab-name")?.textContent ?? "",
    title: tab.getAttribute("title") ?? "",
    active: tab.classList.contains("is-active"),
  }));
}

function bar(target: EditorDoc): { text: string; note: boolean; buttons: string[] } | null {
  const element = target.container.querySelector<HTMLElement>(".editor-bar");
  if (element === null || element.hidden) return null;
  return {
    text: element.querySelector("span")?.textContent ?? "",
    note: element.classList.contains("is-note"),
    buttons: [...element.querySelectorAll("button")].map((button) => button.textContent ?? ""),
  };
}

function clickBarButton(target: EditorDoc, label: string): void {
  const button = [...target.container.querySelectorAll<HTMLButtonElement>(".editor-bar button")].find(
    (candidate) => candidate.textContent === label,
  );
  if (button === undefined) throw new Error(`no bar button "${label}"`);
  button.click();
}

const dialog = shownDialog;

async function answer(label: string): Promise<void> {
  pressDialogButton(label);
  await settle();
}

beforeEach(pageWithToasts);

afterEach(() => {
  for (const area of areas.splice(0)) area.destroy();
  document.body.replaceChildren();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("opening", () => {
  it("shows a text file in a new active tab, registers it with the watcher and notes it in the layout", async () => {
    const { disk, backEnd, layout, options, area } = setUp();
    disk.put("src/a.txt", "alpha\n");
    disk.put("b.txt", "beta\n");
    const empty = area.element.querySelector<HTMLElement>(".empty-state");
    expect(empty?.hidden).toBe(false);
    expect(empty?.textContent).toBe("Open a file from the File Panel.");
    await area.open("src/a.txt");
    await area.open("b.txt");
    expect(tabs(area)).toStrictEqual([
      { name: "a.txt", title: "src/a.txt", active: false },
      { name: "b.txt", title: "b.txt", active: true },
    ]);
    expect(doc(area, "b.txt").text()).toBe("beta\n");
    expect(doc(area, "src/a.txt").container.hidden).toBe(true);
    expect(empty?.hidden).toBe(true);
    expect(backEnd.watchFiles).toHaveBeenLastCalledWith("wf-1", ["src/a.txt", "b.txt"]);
    expect(layout.activeEditor).toBe("b.txt");
    expect(options.onSessionChange).toHaveBeenCalled();
  });

  it("shows the open document again instead of reading the file twice, also when asked twice at once", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "x");
    await Promise.all([area.open("a.txt"), area.open("a.txt")]);
    await area.open("b.txt").catch(() => {});
    await area.open("a.txt");
    expect(area.docs.map((open) => open.path)).toStrictEqual(["a.txt"]);
    expect(backEnd.openFile.mock.calls.filter(([, path]) => path === "a.txt")).toHaveLength(2);
  });

  it("keeps files whose names differ only in letter case apart, as the file system does", async () => {
    const { disk, area } = setUp();
    disk.put("Notes.txt", "upper");
    disk.put("notes.txt", "lower");
    await area.open("Notes.txt");
    await area.open("notes.txt");
    expect(area.docs.map((open) => open.text())).toStrictEqual(["upper", "lower"]);
  });

  it("shows the back end's message when the file can't be read", async () => {
    const { area } = setUp();
    await area.open("gone.txt");
    expect(toasts()).toStrictEqual(["Not found: /home/ada/app/gone.txt"]);
    expect(area.docs).toHaveLength(0);
  });

  it.each([
    [{ kind: "binary" }, "This file looks binary.", ["Cancel", "Open with Default App"], "Open with Default App"],
    [
      { kind: "large", size: 12 * 1024 * 1024 },
      "This file is 12.0 MB. Opening it may be slow.",
      ["Cancel", "Open with Default App", "Open anyway"],
      "Open anyway",
    ],
    [
      { kind: "tooLarge", size: 60 * 1024 * 1024 },
      "This file is 60.0 MB. It is too large for the editor.",
      ["Cancel", "Open with Default App"],
      "Open with Default App",
    ],
  ] as const)("offers the default app for %j", async (result, message, buttons, primary) => {
    const { backEnd, area } = setUp();
    backEnd.openFile.mockResolvedValueOnce(result);
    const opened = area.open("data/file.bin");
    await settle();
    expect(dialog()).toStrictEqual({ title: "file.bin", message, buttons: [...buttons], primary });
    await answer("Open with Default App");
    await opened;
    expect(backEnd.openDefault).toHaveBeenCalledWith("wf-1", "data/file.bin");
    expect(area.docs).toHaveLength(0);
  });

  it("opens a large file anyway when asked, and reports a default app that fails", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("big.log", "many lines");
    backEnd.openFile.mockResolvedValueOnce({ kind: "large", size: 11_000_000 });
    const opened = area.open("big.log");
    await settle();
    await answer("Open anyway");
    await opened;
    expect(backEnd.openFile).toHaveBeenLastCalledWith("wf-1", "big.log", true);
    expect(doc(area, "big.log").text()).toBe("many lines");

    backEnd.openFile.mockResolvedValueOnce({ kind: "binary" });
    backEnd.openDefault.mockRejectedValueOnce(new Error("No application is registered."));
    const offered = area.open("photo.png");
    await settle();
    await answer("Open with Default App");
    await offered;
    expect(toasts()).toStrictEqual(["Error: No application is registered."]);
  });

  it("Escape on an offer opens nothing", async () => {
    const { backEnd, area } = setUp();
    backEnd.openFile.mockResolvedValueOnce({ kind: "binary" });
    const opened = area.open("x.bin");
    await settle();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await opened;
    expect(dialog()).toBeNull();
    expect(backEnd.openDefault).not.toHaveBeenCalled();
  });
});

describe("the Dirty Marker and Unsaved Backups", () => {
  it("typing a character and deleting it leaves the document clean, with no backup", async () => {
    vi.useFakeTimers();
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "abc");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "d");
    expect(tabs(area)[0]?.name).toBe("a.txt*");
    expect(a.tab.classList.contains("is-dirty")).toBe(true);
    backspace(a);
    expect(tabs(area)[0]?.name).toBe("a.txt");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS * 2);
    expect(backEnd.writeBackupPart).not.toHaveBeenCalled();
  });

  it("writes the backup 7 s after the document became dirty, under one id, and drops it once saved", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-05-01T12:00:00.000Z"));
    const { disk, backEnd, layout, options, area } = setUp();
    const stamp = disk.put("notes/a.txt", "one\n", UTF16_CRLF);
    await area.open("notes/a.txt");
    const a = doc(area, "notes/a.txt");
    type(a, "two");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS - 100);
    // Further typing does not postpone the write.
    type(a, "!");
    await vi.advanceTimersByTimeAsync(100);
    expect(backEnd.writeBackupPart).toHaveBeenCalledTimes(1);
    const [id, index, json, last] = backEnd.writeBackupPart.mock.calls[0] ?? [];
    // A small document's backup is one part.
    expect([index, last]).toStrictEqual([0, true]);
    expect(JSON.parse(json ?? "")).toStrictEqual({
      workfolderId: "wf-1",
      path: "notes/a.txt",
      text: "one\ntwo!",
      format: UTF16_CRLF,
      stamp,
      savedAt: "2026-05-01T12:00:07.000Z",
    });
    expect(options.onBackupCreated).toHaveBeenCalledTimes(1);
    area.syncLayout();
    expect(layout.editors).toStrictEqual([{ path: "notes/a.txt", backupId: id, cursor: 0 }]);

    type(a, "?");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(backEnd.writeBackupPart).toHaveBeenLastCalledWith(id, 0, expect.any(String), true);
    expect(disk.backups.get(id ?? "")).toMatchObject({ text: "one\ntwo!?" });
    expect(options.onBackupCreated).toHaveBeenCalledTimes(1);

    expect(await area.save(a)).toBe(true);
    expect(backEnd.deleteBackup).toHaveBeenCalledWith(id);
    expect(disk.backups.size).toBe(0);
    area.syncLayout();
    expect(layout.editors[0]?.backupId).toBeNull();
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(backEnd.writeBackupPart).toHaveBeenCalledTimes(2);
  });

  it("a failed backup is told once with the document's name, returned by flushBackups, and retried after the next change", async () => {
    vi.useFakeTimers();
    const { disk, backEnd, area } = setUp();
    disk.put("huge.txt", "x");
    await area.open("huge.txt");
    const huge = doc(area, "huge.txt");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    backEnd.writeBackupPart.mockRejectedValue(new Error("Backup rejected (not an object or too large)."));
    const message =
      "The unsaved changes of huge.txt could not be backed up: Backup rejected (not an object or too large).";
    type(huge, "y");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(toasts()).toStrictEqual([message]);
    expect(warn).toHaveBeenCalledWith("unsaved backup failed", expect.any(Error));
    expect(await area.flushBackups()).toStrictEqual([message]);
    expect(toasts()).toStrictEqual([message]);

    type(huge, "z");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(backEnd.writeBackupPart).toHaveBeenCalledTimes(3);
    backEnd.writeBackupPart.mockResolvedValue(null);
    type(huge, "!");
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(await area.flushBackups()).toStrictEqual([]);
    expect(huge.backupId).not.toBeNull();
  });

  it("flushBackups writes every modified document at once and nothing for clean ones", async () => {
    const { disk, backEnd, area } = setUp();
    for (const name of ["a.txt", "b.txt", "c.txt"]) {
      disk.put(name, name);
      await area.open(name);
    }
    type(doc(area, "a.txt"), "1");
    type(doc(area, "c.txt"), "3");
    expect(await area.flushBackups()).toStrictEqual([]);
    expect([...disk.backups.values()].map((backup) => (backup as UnsavedBackup).text).sort()).toStrictEqual([
      "a.txt1",
      "c.txt3",
    ]);
  });

  it("a backup that completes after the document was saved is deleted again", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    let finish = (): void => {};
    backEnd.writeBackupPart.mockImplementationOnce((id, _index, json) => {
      disk.backups.set(id, JSON.parse(json));
      return new Promise((resolve) => (finish = () => resolve(null)));
    });
    const flushed = area.flushBackups();
    await settle();
    await area.save(a);
    finish();
    await flushed;
    await settle();
    expect(a.backupId).toBeNull();
    expect(disk.backups.size).toBe(0);
  });
});

describe("Unsaved Backups of large documents, in parts", () => {
  const text = "0123456789 abcdef\n".repeat(Math.ceil((3.5 * BACKUP_PART_CHARS) / 18));

  /** Holds the answer of every part until `release` is called, and counts the parts in flight. */
  function holdParts(backEnd: ReturnType<FakeDisk["backEnd"]>) {
    const store = backEnd.writeBackupPart.getMockImplementation()!;
    const held: (() => void)[] = [];
    const flight = { now: 0, most: 0 };
    backEnd.writeBackupPart.mockImplementation(async (...args) => {
      flight.most = Math.max(flight.most, ++flight.now);
      await new Promise<void>((resolve) => held.push(resolve));
      flight.now--;
      return store(...args);
    });
    const release = async () => {
      held.shift()?.();
      await settle();
    };
    const stopHolding = () => backEnd.writeBackupPart.mockImplementation(store);
    return { held, flight, release, stopHolding };
  }

  it("are sent a bounded part at a time, each once the one before is answered, and read back whole", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("big.txt", text);
    await area.open("big.txt");
    const big = doc(area, "big.txt");
    type(big, "!");
    const { held, flight, release } = holdParts(backEnd);
    const flushed = area.flushBackups();
    await settle();
    while (held.length > 0) await release();
    expect(await flushed).toStrictEqual([]);
    expect(flight.most).toBe(1);
    const parts = backEnd.writeBackupPart.mock.calls;
    expect(parts.map(([, index, , last]) => [index, last])).toStrictEqual([
      [0, false],
      [1, false],
      [2, false],
      [3, true],
    ]);
    // A part is one slice of the text escaped, the first with the other fields before it.
    const mostPerPart = JSON.stringify(text.slice(0, BACKUP_PART_CHARS)).length + 200;
    for (const [, , part] of parts) expect(part.length).toBeLessThanOrEqual(mostPerPart);
    expect((disk.backups.get(big.backupId ?? "") as UnsavedBackup).text).toBe(`${text}!`);
  });

  it.each([
    ["its first backup", false],
    ["a later backup", true],
  ])("%s, saved while its parts are sent, sends no more of them and leaves nothing behind, without a word", async (_, earlier) => {
    const { disk, backEnd, area } = setUp();
    disk.put("big.txt", text);
    await area.open("big.txt");
    const big = doc(area, "big.txt");
    type(big, "!");
    if (earlier) {
      await area.flushBackups();
      type(big, "?");
    }
    const before = backEnd.writeBackupPart.mock.calls.length;
    const { release } = holdParts(backEnd);
    const flushed = area.flushBackups();
    await settle();
    await release();
    expect(disk.staged.size).toBe(1);
    expect(await area.save(big)).toBe(true);
    await release();
    expect(await flushed).toStrictEqual([]);
    expect(backEnd.writeBackupPart.mock.calls.length - before).toBe(2);
    expect(disk.staged.size).toBe(0);
    expect(disk.backups.size).toBe(0);
    expect(big.backupId).toBeNull();
    expect(toasts()).toStrictEqual([]);
  });

  it("a backup begun before a save is not kept when the document is modified again meanwhile; the next one is", async () => {
    const { disk, backEnd, area, options } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    const { release, stopHolding } = holdParts(backEnd);
    const flushed = area.flushBackups();
    await settle();
    await area.save(a);
    type(a, "c");
    await release();
    expect(await flushed).toStrictEqual([]);
    expect(a.backupId).toBeNull();
    expect(disk.backups.size).toBe(0);
    expect(options.onBackupCreated).not.toHaveBeenCalled();

    stopHolding();
    expect(await area.flushBackups()).toStrictEqual([]);
    expect((disk.backups.get(a.backupId ?? "") as UnsavedBackup).text).toBe("abc");
  });
});

describe("saving", () => {
  it("keeps typing made during the save unsaved", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    let answerSave = (): void => {};
    const save = backEnd.saveFile.getMockImplementation()!;
    backEnd.saveFile.mockImplementationOnce(async (...args) => {
      await new Promise<void>((resolve) => (answerSave = resolve));
      return save(...args);
    });
    const saving = area.save(a);
    expect(await area.save(a)).toBe(false);
    type(a, "c");
    answerSave();
    expect(await saving).toBe(false);
    expect(disk.files.get("a.txt")?.text).toBe("ab");
    expect(tabs(area)[0]?.name).toBe("a.txt*");
    expect(backEnd.saveFile).toHaveBeenCalledTimes(1);
  });

  it("a clean document is saved at once without a call", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    expect(await area.save(doc(area, "a.txt"))).toBe(true);
    expect(backEnd.saveFile).not.toHaveBeenCalled();
  });

  it("a failed save names the document and the back end's message, and the document stays dirty", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("ro.txt", "a");
    await area.open("ro.txt");
    const ro = doc(area, "ro.txt");
    type(ro, "b");
    backEnd.saveFile.mockRejectedValueOnce(new Error("/home/ada/app/ro.txt: Permission denied (os error 13)"));
    expect(await area.save(ro)).toBe(false);
    expect(toasts()).toStrictEqual(["ro.txt was not saved: /home/ada/app/ro.txt: Permission denied (os error 13)"]);
    expect(ro.dirty).toBe(true);
    expect(disk.files.get("ro.txt")?.text).toBe("a");
  });

  it("a file changed on disk shows the conflict bar; Keep mine then save overwrites it", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "mine");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "!");
    disk.put("a.txt", "theirs");
    expect(await area.save(a)).toBe(false);
    expect(bar(a)).toStrictEqual({
      text: "This file was changed on disk.",
      note: false,
      buttons: ["Reload", "Keep mine"],
    });
    clickBarButton(a, "Keep mine");
    await settle();
    expect(bar(a)).toBeNull();
    // Undone back to the loaded text, the user's decision still counts.
    undo(viewOf(a));
    expect(a.dirty).toBe(true);
    expect(await area.save(a)).toBe(true);
    expect(disk.files.get("a.txt")?.text).toBe("mine");
    expect(backEnd.saveFile).toHaveBeenLastCalledWith("wf-1", "a.txt", "mine", UTF8, expect.anything());
  });

  it("Reload takes the disk's text with an empty undo history and clears the Dirty Marker", async () => {
    const { disk, area } = setUp();
    disk.put("a.txt", "one\ntwo\nthree");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    // happy-dom reports selection changes at once, inside the focused editor's own update;
    // browsers do it later.
    document.body.appendChild(document.createElement("button")).focus();
    viewOf(a).dispatch({ selection: { anchor: 12 } });
    type(a, "!");
    disk.put("a.txt", "new", { encoding: "windows1252", bom: false, eol: "crlf" });
    await area.check(a);
    clickBarButton(a, "Reload");
    await settle();
    expect(a.text()).toBe("new");
    expect(a.cursor()).toBe(3);
    expect(a.format.encoding).toBe("windows1252");
    expect(tabs(area)[0]?.name).toBe("a.txt");
    expect(bar(a)).toBeNull();
    expect(undo(viewOf(a))).toBe(false);
  });

  it("Reload of a file that is no longer text leaves the document as it was", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    disk.put("a.txt", "changed");
    await area.check(a);
    backEnd.openFile.mockResolvedValueOnce({ kind: "binary" });
    clickBarButton(a, "Reload");
    await settle();
    expect(toasts()).toStrictEqual(["a.txt can no longer be shown in the editor."]);
    expect(a.text()).toBe("ab");
    expect(bar(a)?.buttons).toStrictEqual(["Reload", "Keep mine"]);
  });

  it("a file deleted from disk gets the note, and saving recreates it", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    disk.files.delete("a.txt");
    expect(await area.save(a)).toBe(false);
    expect(toasts()).toStrictEqual(["a.txt was deleted from disk. Save again to recreate it."]);
    expect(bar(a)).toStrictEqual({ text: "Deleted from disk. Saving recreates the file.", note: true, buttons: [] });
    expect(tabs(area)[0]?.title).toBe("a.txt (deleted from disk)");
    expect(await area.save(a)).toBe(true);
    expect(backEnd.saveFile).toHaveBeenLastCalledWith("wf-1", "a.txt", "ab", UTF8, null);
    expect(disk.files.get("a.txt")?.text).toBe("ab");
    expect(tabs(area)[0]).toStrictEqual({ name: "a.txt", title: "a.txt", active: true });
    expect(bar(a)).toBeNull();
  });
});

describe("changes on disk", () => {
  it("a watcher event during the document's own save leads to one check after it, which finds no change", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    const saving = area.save(a);
    area.onFilesChanged(["a.txt"]);
    area.onFilesChanged(["a.txt"]);
    expect(backEnd.statFile).not.toHaveBeenCalled();
    await saving;
    await settle();
    expect(backEnd.statFile).toHaveBeenCalledTimes(1);
    expect(bar(a)).toBeNull();
  });

  it("a check whose answer predates a save looks again instead of reporting the save", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    await area.open("a.txt");
    const a = doc(area, "a.txt");
    type(a, "b");
    const before = disk.stamp("a.txt");
    let answerStat = (): void => {};
    backEnd.statFile.mockImplementationOnce(() => new Promise((resolve) => (answerStat = () => resolve(before))));
    const checking = area.check(a);
    await area.save(a);
    answerStat();
    await checking;
    expect(backEnd.statFile).toHaveBeenCalledTimes(2);
    expect(bar(a)).toBeNull();
  });

  it.each([
    ["changed", () => "conflict"],
    ["deleted", () => "note"],
  ])("a watched file that was %s shows its bar; other files and unchanged stamps show none", async (change) => {
    const { disk, area } = setUp();
    disk.put("a.txt", "a");
    disk.put("b.txt", "b");
    await area.open("a.txt");
    await area.open("b.txt");
    area.onFilesChanged(["a.txt", "b.txt"]);
    await settle();
    expect(area.docs.map(bar)).toStrictEqual([null, null]);
    if (change === "changed") disk.put("a.txt", "A");
    else disk.files.delete("a.txt");
    area.onFilesChanged(["a.txt"]);
    await settle();
    expect(bar(doc(area, "a.txt"))?.note).toBe(change === "deleted");
    expect(bar(doc(area, "b.txt"))).toBeNull();
  });

  it("checkAll looks at every document; a failed look changes nothing", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "a");
    disk.put("b.txt", "b");
    await area.open("a.txt");
    await area.open("b.txt");
    disk.put("b.txt", "B");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    backEnd.statFile.mockRejectedValueOnce(new Error("I/O error"));
    area.checkAll();
    await settle();
    expect(warn).toHaveBeenCalledWith("stat failed", expect.any(Error));
    expect(bar(doc(area, "a.txt"))).toBeNull();
    expect(bar(doc(area, "b.txt"))?.text).toBe("This file was changed on disk.");
  });
});

describe("restoring the session's documents", () => {
  it("brings back a document from its backup, dirty, with its id, and shows the conflict bar when the file changed since", async () => {
    const { disk, area } = setUp();
    const oldStamp = disk.put("a.txt", "on disk");
    disk.put("b.txt", "bee");
    disk.putBackup("a.txt", "unsaved text", UTF16_CRLF, oldStamp);
    disk.put("a.txt", "changed meanwhile");
    const entries: EditorEntry[] = [
      { path: "a.txt", backupId: BACKUP_ID, cursor: 4 },
      { path: "b.txt", backupId: null, cursor: 99 },
      { path: "old/gone.txt", backupId: null, cursor: 0 },
    ];
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    // The user is told the file's name; the console keeps the whole path.
    expect(await area.restore(entries, "a.txt")).toStrictEqual(["gone.txt"]);
    expect(log).toHaveBeenCalledWith("not restored", "old/gone.txt", expect.any(Error));
    await settle();
    const a = doc(area, "a.txt");
    expect({ text: a.text(), cursor: a.cursor(), backupId: a.backupId, format: a.format }).toStrictEqual({
      text: "unsaved text",
      cursor: 4,
      backupId: BACKUP_ID,
      format: UTF16_CRLF,
    });
    expect(tabs(area)).toStrictEqual([
      { name: "a.txt*", title: "a.txt", active: true },
      { name: "b.txt", title: "b.txt", active: false },
    ]);
    expect(doc(area, "b.txt").cursor()).toBe(3);
    expect(bar(a)?.text).toBe("This file was changed on disk.");
  });

  it("reads every document at once, ahead of the restore when asked, and none twice", async () => {
    const { disk, backEnd, area } = setUp();
    disk.put("a.txt", "first");
    disk.put("b.txt", "second");
    const entries: EditorEntry[] = [
      { path: "a.txt", backupId: null, cursor: 0 },
      { path: "b.txt", backupId: null, cursor: 0 },
    ];
    area.readAhead(entries);
    expect(backEnd.openFile.mock.calls.map(([, path]) => path)).toStrictEqual(["a.txt", "b.txt"]);
    expect(area.docs).toStrictEqual([]);
    expect(await area.restore(entries, null)).toStrictEqual([]);
    expect(backEnd.openFile).toHaveBeenCalledTimes(2);
    expect(area.docs.map((open) => [open.path, open.text()])).toStrictEqual([
      ["a.txt", "first"],
      ["b.txt", "second"],
    ]);
  });

  // The back end answers null alike for a backup file that is gone (a crash right after a save
  // deleted it) and for one it set aside: the message claims neither.
  it.each([
    ["gone, or set aside as unreadable", null],
    ["not of the written shape", { text: 42 }],
  ])(
    "a backup %s is told with the document's name and the file opens from disk",
    async (_case, stored) => {
      const { disk, area } = setUp();
      disk.put("notes/a.txt", "on disk");
      if (stored !== null) disk.backups.set(BACKUP_ID, stored);
      expect(await area.restore([{ path: "notes/a.txt", backupId: BACKUP_ID, cursor: 0 }], null)).toStrictEqual([]);
      expect(toasts()).toStrictEqual(["The unsaved changes of a.txt could not be read back."]);
      const a = doc(area, "notes/a.txt");
      expect({ text: a.text(), dirty: a.dirty, backupId: a.backupId }).toStrictEqual({
        text: "on disk",
        dirty: false,
        backupId: null,
      });
    },
  );

  it("a stored document opened from the tree while its backup is still being read comes back with its unsaved text", async () => {
    const { disk, backEnd, area } = setUp();
    disk.putBackup("a.txt", "unsaved text", UTF8, disk.put("a.txt", "on disk"));
    disk.put("b.txt", "bee");
    // A large backup takes a while to read back; the tree is listed meanwhile.
    let backupRead = (): void => {};
    const reading = new Promise<void>((resolve) => {
      backupRead = resolve;
    });
    backEnd.readBackup.mockImplementation(async (id) => {
      await reading;
      return (disk.backups.get(id) ?? null) as UnsavedBackup | null;
    });
    const entries: EditorEntry[] = [
      { path: "a.txt", backupId: BACKUP_ID, cursor: 0 },
      { path: "b.txt", backupId: null, cursor: 0 },
    ];
    area.readAhead(entries);
    // A double click in the tree, on a stored document and on another file.
    disk.put("c.txt", "sea");
    const openedStored = area.open("a.txt");
    await area.open("c.txt");
    const restored = area.restore(entries, "b.txt");
    backupRead();
    await Promise.all([openedStored, restored]);
    await settle();
    const a = doc(area, "a.txt");
    expect({ text: a.text(), dirty: a.dirty, backupId: a.backupId }).toStrictEqual({
      text: "unsaved text",
      dirty: true,
      backupId: BACKUP_ID,
    });
    expect(area.docs.map((open) => open.path)).toStrictEqual(["c.txt", "a.txt", "b.txt"]);
    expect(area.active?.path).toBe("a.txt");
  });

  it("while the restore runs, the layout names the open documents with their backups and those still to come as stored", async () => {
    const { disk, backEnd, area, layout } = setUp();
    disk.put("a.txt", "on disk");
    disk.putBackup("b.txt", "unsaved text", UTF8, disk.put("b.txt", "bee"));
    // A large backup, still being read.
    backEnd.readBackup.mockImplementation(() => new Promise(() => {}));
    const entries: EditorEntry[] = [
      { path: "a.txt", backupId: null, cursor: 0 },
      { path: "b.txt", backupId: BACKUP_ID, cursor: 7 },
    ];
    layout.editors = entries;
    layout.activeEditor = "b.txt";
    void area.restore(entries, "b.txt");
    await settle();
    area.syncLayout();
    expect(layout).toMatchObject({ editors: entries, activeEditor: "b.txt" });

    area.activate(doc(area, "a.txt"));
    type(doc(area, "a.txt"), "!");
    expect(await area.flushBackups()).toStrictEqual([]);
    area.syncLayout();
    const backupId = doc(area, "a.txt").backupId;
    expect(disk.backups.get(backupId ?? "")).toMatchObject({ text: "on disk!" });
    expect(layout).toMatchObject({ editors: [{ path: "a.txt", backupId, cursor: 0 }, entries[1]], activeEditor: "a.txt" });
  });

  it("a backup of a file deleted on disk comes back with the note, and restore skips open documents and binary files", async () => {
    const { disk, backEnd, area } = setUp();
    disk.putBackup("new.txt", "never saved", UTF8, null);
    disk.put("open.txt", "o");
    await area.open("open.txt");
    backEnd.openFile.mockImplementation((_id, path) =>
      Promise.resolve(path === "pic.png" ? { kind: "binary" } : { kind: "text", text: "o", format: UTF8, stamp: disk.stamp("open.txt")! }),
    );
    const result = await area.restore(
      [
        { path: "new.txt", backupId: BACKUP_ID, cursor: 0 },
        { path: "open.txt", backupId: null, cursor: 0 },
        { path: "pic.png", backupId: null, cursor: 0 },
      ],
      "missing.txt",
    );
    await settle();
    expect(result).toStrictEqual([]);
    expect(area.docs.map((open) => open.path)).toStrictEqual(["open.txt", "new.txt"]);
    expect(bar(doc(area, "new.txt"))?.note).toBe(true);
    expect(tabs(area)[1]).toStrictEqual({ name: "new.txt*", title: "new.txt (deleted from disk)", active: true });
  });
});

describe("restored documents not yet shown", () => {
  // The session of a returning user: a.txt comes back from its Unsaved Backup, b.txt from disk,
  // and c.txt, the active one, is the only one on screen.
  async function restoredBehindTheActive() {
    const setup = setUp();
    const { disk, area } = setup;
    const stamp = disk.put("src/a.txt", "on disk");
    disk.put("src/b.txt", "bee");
    disk.put("c.txt", "sea");
    disk.putBackup("src/a.txt", "unsaved text", UTF16_CRLF, stamp);
    await area.restore(
      [
        { path: "src/a.txt", backupId: BACKUP_ID, cursor: 4 },
        { path: "src/b.txt", backupId: null, cursor: 2 },
        { path: "c.txt", backupId: null, cursor: 0 },
      ],
      "c.txt",
    );
    await settle();
    return setup;
  }

  it("have no editor view until first shown, which then has their text, cursor and the font size set meanwhile", async () => {
    const { area } = await restoredBehindTheActive();
    expect(area.docs.map((open) => open.view !== null)).toStrictEqual([false, false, true]);
    expect(area.element.querySelectorAll(".cm-editor")).toHaveLength(1);
    expect(tabs(area).map((tab) => tab.name)).toStrictEqual(["a.txt*", "b.txt", "c.txt"]);

    area.setFontSize(20);
    area.activate(doc(area, "src/a.txt"));
    const a = viewOf(doc(area, "src/a.txt"));
    expect({ text: a.state.doc.toString(), cursor: a.state.selection.main.head }).toStrictEqual({ text: "unsaved text", cursor: 4 });
    expect(getComputedStyle(a.dom).fontSize).toBe("20px");
    expect(a.hasFocus).toBe(true);
    // Typing in it now counts as any edit.
    backspace(doc(area, "src/a.txt"));
    expect(doc(area, "src/a.txt").text()).toBe("unsaved tex");
  });

  it("save their text in their own format, and a dirty one is saved by Save All", async () => {
    const { disk, backEnd, area } = await restoredBehindTheActive();
    area.saveAll();
    await settle();
    expect(disk.files.get("src/a.txt")).toMatchObject({ text: "unsaved text", format: UTF16_CRLF });
    expect(backEnd.saveFile).toHaveBeenCalledTimes(1);
    expect(doc(area, "src/a.txt").dirty).toBe(false);
    expect(disk.backups.has(BACKUP_ID)).toBe(false);
    expect(doc(area, "src/a.txt").view).toBeNull();
  });

  it("keep their backup and their place in the session, and write the backup again when the window closes", async () => {
    const { disk, area, layout } = await restoredBehindTheActive();
    area.syncLayout();
    expect(layout.editors).toStrictEqual([
      { path: "src/a.txt", backupId: BACKUP_ID, cursor: 4 },
      { path: "src/b.txt", backupId: null, cursor: 2 },
      { path: "c.txt", backupId: null, cursor: 0 },
    ]);
    expect(layout.activeEditor).toBe("c.txt");
    disk.backups.clear();
    expect(await area.flushBackups()).toStrictEqual([]);
    expect(disk.backups.get(BACKUP_ID)).toMatchObject({ path: "src/a.txt", text: "unsaved text", format: UTF16_CRLF });
  });

  it("follow a rename of their folder, and are saved under the new path", async () => {
    const { disk, area } = await restoredBehindTheActive();
    disk.files.set("lib/a.txt", disk.files.get("src/a.txt")!);
    disk.files.delete("src/a.txt");
    area.renamed("src", "lib");
    expect(area.docs.map((open) => open.path)).toStrictEqual(["lib/a.txt", "lib/b.txt", "c.txt"]);
    expect(await area.save(doc(area, "lib/a.txt"))).toBe(true);
    expect(disk.files.get("lib/a.txt")?.text).toBe("unsaved text");
  });

  it("closing one with unsaved changes shows it and asks about it by name; Don't Save deletes its backup", async () => {
    const { disk, area } = await restoredBehindTheActive();
    // A clean one closes without a question, and without ever making its view.
    const b = doc(area, "src/b.txt");
    expect(await area.close(b)).toBe(true);
    expect(b.view).toBeNull();
    const closing = area.close(doc(area, "src/a.txt"));
    await settle();
    expect(dialog()?.message).toBe('Save changes to "a.txt"?');
    expect(area.active?.path).toBe("src/a.txt");
    expect(doc(area, "src/a.txt").view).not.toBeNull();
    await answer("Don't Save");
    expect(await closing).toBe(true);
    expect(disk.backups.has(BACKUP_ID)).toBe(false);
    expect(area.docs.map((open) => open.path)).toStrictEqual(["c.txt"]);
  });
});

describe("renames", () => {
  it("moves documents under a renamed folder, with their tooltip, the layout and the watcher", async () => {
    const { disk, backEnd, layout, area } = setUp();
    disk.put("src/a.txt", "a");
    disk.put("srcs/b.txt", "b");
    await area.open("srcs/b.txt");
    await area.open("src/a.txt");
    area.renamed("Src", "lib");
    expect(area.docs.map((open) => open.path)).toStrictEqual(["srcs/b.txt", "src/a.txt"]);
    area.renamed("src", "lib");
    expect(area.docs.map((open) => open.path)).toStrictEqual(["srcs/b.txt", "lib/a.txt"]);
    expect(tabs(area)[1]).toStrictEqual({ name: "a.txt", title: "lib/a.txt", active: true });
    expect(layout.activeEditor).toBe("lib/a.txt");
    expect(backEnd.watchFiles).toHaveBeenLastCalledWith("wf-1", ["srcs/b.txt", "lib/a.txt"]);
  });
});

describe("switching and closing", () => {
  async function threeOpen() {
    const setup = setUp();
    for (const name of ["a.txt", "b.txt", "c.txt"]) {
      setup.disk.put(name, name);
      await setup.area.open(name);
    }
    return setup;
  }

  it("cycles through the documents with wrap-around; a click on a tab shows it", async () => {
    const { area } = await threeOpen();
    area.cycle(1);
    expect(area.active?.path).toBe("a.txt");
    area.cycle(-1);
    expect(area.active?.path).toBe("c.txt");
    doc(area, "b.txt").tab.querySelector<HTMLElement>(".ed-tab-name")?.click();
    expect(tabs(area).map((tab) => tab.active)).toStrictEqual([false, true, false]);
    expect(doc(area, "b.txt").tab.getAttribute("aria-selected")).toBe("true");
  });

  it("the Editor Tabs are one stop of the Tab key, at the active tab; arrows, Home and End show documents, Enter goes into the editor", async () => {
    const { area } = await threeOpen();
    const stops = () => area.docs.map((open) => open.tab.tabIndex);
    expect(stops()).toStrictEqual([-1, -1, 0]);
    const press = (key: string) =>
      document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    doc(area, "c.txt").tab.focus();
    const steps: [string, string][] = [
      ["ArrowRight", "a.txt"],
      ["ArrowLeft", "c.txt"],
      ["ArrowLeft", "b.txt"],
      ["Home", "a.txt"],
      ["End", "c.txt"],
    ];
    for (const [key, shown] of steps) {
      press(key);
      expect({ key, active: area.active?.path, focused: document.activeElement }).toStrictEqual({
        key,
        active: shown,
        focused: doc(area, shown).tab,
      });
    }
    expect(stops()).toStrictEqual([-1, -1, 0]);
    press("Enter");
    expect(viewOf(doc(area, "c.txt")).hasFocus).toBe(true);
  });

  it("closing the active document shows the one before it; the last close shows the empty state", async () => {
    const { area, layout, backEnd } = await threeOpen();
    area.activate(doc(area, "b.txt"));
    area.closeActive();
    await settle();
    expect(area.docs.map((open) => open.path)).toStrictEqual(["a.txt", "c.txt"]);
    expect(area.active?.path).toBe("a.txt");
    doc(area, "c.txt").tab.querySelector<HTMLElement>(".tab-close")?.click();
    await settle();
    doc(area, "a.txt").tab.dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true }));
    await settle();
    expect(area.docs).toHaveLength(0);
    expect(layout.activeEditor).toBeNull();
    expect(area.element.querySelector<HTMLElement>(".empty-state")?.hidden).toBe(false);
    expect(backEnd.watchFiles).toHaveBeenLastCalledWith("wf-1", []);
  });

  it("closing a modified document asks; Cancel keeps it, Save saves, Don't Save deletes its backup", async () => {
    const { disk, area } = await threeOpen();
    for (const name of ["a.txt", "b.txt"]) type(doc(area, name), "!");
    await area.flushBackups();
    expect(disk.backups.size).toBe(2);

    let closing = area.close(doc(area, "a.txt"));
    await settle();
    expect(dialog()).toStrictEqual({
      title: "Unsaved changes",
      message: 'Save changes to "a.txt"?',
      buttons: ["Cancel", "Don't Save", "Save"],
      primary: "Save",
    });
    await answer("Cancel");
    expect(await closing).toBe(false);
    expect(tabs(area)[0]?.name).toBe("a.txt*");

    closing = area.close(doc(area, "a.txt"));
    await settle();
    await answer("Save");
    expect(await closing).toBe(true);
    expect(disk.files.get("a.txt")?.text).toBe("a.txt!");

    closing = area.close(doc(area, "b.txt"));
    await settle();
    await answer("Don't Save");
    expect(await closing).toBe(true);
    expect(disk.files.get("b.txt")?.text).toBe("b.txt");
    expect(disk.backups.size).toBe(0);
    expect(area.docs.map((open) => open.path)).toStrictEqual(["c.txt"]);
  });

  it("confirmCloseAll asks about each modified document in turn and stops at the first kept", async () => {
    const { area } = await threeOpen();
    type(doc(area, "a.txt"), "!");
    type(doc(area, "c.txt"), "!");
    const all = area.confirmCloseAll();
    await settle();
    expect(dialog()?.message).toBe('Save changes to "a.txt"?');
    await answer("Don't Save");
    expect(dialog()?.message).toBe('Save changes to "c.txt"?');
    await answer("Cancel");
    expect(await all).toBe(false);
    expect(dialog()).toBeNull();
  });

  it("syncLayout writes every document with its cursor, and its backup only while dirty", async () => {
    const { area, layout } = await threeOpen();
    const b = doc(area, "b.txt");
    type(b, "!");
    await area.flushBackups();
    viewOf(b).dispatch({ selection: { anchor: 2 } });
    area.syncLayout();
    expect(layout.editors).toStrictEqual([
      { path: "a.txt", backupId: null, cursor: 0 },
      { path: "b.txt", backupId: b.backupId, cursor: 2 },
      { path: "c.txt", backupId: null, cursor: 0 },
    ]);
    expect(b.backupId).toMatch(/^[0-9a-f-]{36}$/);
    expect(layout.activeEditor).toBe("c.txt");
  });

  it("destroy ends the pending backups and removes the element", async () => {
    vi.useFakeTimers();
    const { area, backEnd } = await threeOpen();
    type(doc(area, "a.txt"), "!");
    area.destroy();
    await vi.advanceTimersByTimeAsync(BACKUP_DELAY_MS);
    expect(backEnd.writeBackupPart).not.toHaveBeenCalled();
    expect(area.element.isConnected).toBe(false);
  });
});
