// Unsaved text kept as an Unsaved Backup on every road that closes a Workfolder Tab: the App
// shell with real workspaces and Editor Areas over a stand-in back end that holds the folders,
// files and backups. What the tests look at is what the next start's prune would keep: the
// backups the saved session still names.

import { EditorView } from "@codemirror/view";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../../bridge/fake_bridge";
import { defaultTabLayout } from "../../core/model";
import type { OpenResult, SessionState, Stamp, TabLayout, TextFormat, UnsavedBackup } from "../../core/protocol";
import { workfolderRecord } from "../../core/test_records";
import { pressDialogButton, shownDialog } from "../../kit/test_dialogs";
import { closeMenu, makeElement } from "../../kit/ui";
import { editorAreas, type EditorBackEnd } from "../editor/editors";
import type { FilePanelOptions, WorkspaceFiles, WorkspaceTerminals } from "../workspace/panel_contract";
import { createWorkspace, type WorkspaceBackEnd } from "../workspace/workspace";
import type { AppShell } from "./app_shell";
import { startApp, type AppApi } from "./start";

const UTF8: TextFormat = { encoding: "utf8", bom: false, eol: "lf" };
const STAMP: Stamp = { mtime: "1700000000000000000", size: 5 };
const NOTES_BACKUP = "0f0e0d0c-0b0a-4908-8706-050403020100";
const GONE_BACKUP = "1f1e1d1c-1b1a-4918-9716-151413121110";
const BIG_BACKUP = "2f2e2d2c-2b2a-4928-a726-252423222120";

const site = workfolderRecord("a", "site");
const other = workfolderRecord("b", "other");

/** The folders, files and Unsaved Backups the back end would find; files by absolute path. */
class Disk {
  readonly folders = new Set<string>();
  readonly files = new Map<string, string>();
  readonly backups = new Map<string, UnsavedBackup>();
  readonly paths = new Map<string, string>([
    [site.id, site.path],
    [other.id, other.path],
  ]);
  /** While set, backup reads wait for it. */
  heldReads: Promise<void> | null = null;
  /** The backups whose read fails (the call, not the backup: they are still there). */
  readonly failedReads = new Set<string>();
  /**
   * Folders whose file system does not answer until the promise given completes: never, for a
   * share that stopped answering. Nothing asked of them (the watcher, the listing, file reads)
   * answers before.
   */
  readonly silentFolders = new Map<string, Promise<void>>();
  /** Folders whose first listing in the File Panel waits for the promise given (a huge folder, a slow share). */
  readonly heldListings = new Map<string, Promise<void>>();
  /** While set, a new path for a Workfolder is stored only once it completes. */
  heldPathChange: Promise<void> | null = null;
  /** While set, the end of a Workfolder's terminals is answered only once it completes. */
  heldTerminalClose: Promise<void> | null = null;
  /** While set, a terminal's start is answered only once it completes. */
  heldTerminalStart: Promise<void> | null = null;
  saved: SessionState[] = [];
  readonly #parts = new Map<string, string[]>();
  removed: string[] = [];

  fileOf(workfolderId: string, path: string): string {
    return `${this.paths.get(workfolderId) ?? ""}/${path}`;
  }

  /** Completes when the Workfolder's folder answers. */
  async answerFrom(workfolderId: string): Promise<void> {
    await this.silentFolders.get(this.paths.get(workfolderId) ?? "");
  }

  workspaceBackEnd(): WorkspaceBackEnd {
    return {
      watch: async (id) => {
        await this.answerFrom(id);
        return null;
      },
      unwatch: async () => null,
    };
  }

  async list(workfolderId: string): Promise<void> {
    await this.answerFrom(workfolderId);
    await this.heldListings.get(this.paths.get(workfolderId) ?? "");
  }

  keepBackup(id: string, path: string, text: string): void {
    this.backups.set(id, { workfolderId: site.id, path, text, format: UTF8, stamp: STAMP, savedAt: "2026-05-01T12:00:00.000Z" });
  }

  /** The backups the next start keeps: those the last saved session names. */
  keptAtNextStart(): string[] {
    const session = this.saved.at(-1);
    const named = Object.values(session?.layouts ?? {}).flatMap((layout) => layout.editors.map((entry) => entry.backupId));
    return [...this.backups.keys()].filter((id) => named.includes(id));
  }

  editorBackEnd(): EditorBackEnd {
    const open = async (workfolderId: string, path: string): Promise<OpenResult> => {
      await this.answerFrom(workfolderId);
      const text = this.files.get(this.fileOf(workfolderId, path));
      if (text === undefined) throw new Error(`Not found: ${this.fileOf(workfolderId, path)}`);
      return { kind: "text", text, format: UTF8, stamp: STAMP };
    };
    return {
      openFile: open,
      saveFile: async (workfolderId, path, text) => {
        if (!this.folders.has(this.paths.get(workfolderId) ?? "")) throw new Error("The folder is missing.");
        this.files.set(this.fileOf(workfolderId, path), text);
        return { kind: "saved", stamp: STAMP };
      },
      statFile: async (workfolderId, path) => {
        await this.answerFrom(workfolderId);
        return this.files.has(this.fileOf(workfolderId, path)) ? STAMP : null;
      },
      watchFiles: async () => null,
      openDefault: async () => null,
      writeBackupPart: async (id, index, text, last) => {
        const parts = [...(index === 0 ? [] : (this.#parts.get(id) ?? [])), text];
        this.#parts.set(id, parts);
        if (last) this.backups.set(id, JSON.parse(parts.join("")) as UnsavedBackup);
        return null;
      },
      readBackup: async (id) => {
        await this.heldReads;
        if (this.failedReads.has(id)) throw new Error("Background task failed: the read was cut short.");
        return this.backups.get(id) ?? null;
      },
      deleteBackup: async (id) => {
        this.backups.delete(id);
        return null;
      },
    };
  }

  shellApi(): AppApi {
    return {
      appInfo: async () => ({ version: "0.2.1", pwsh: "/usr/bin/pwsh", notices: [], measure: null }),
      workfolders: async () => [site, other].filter((record) => !this.removed.includes(record.id)),
      loadSession: async () => null,
      settings: async () => ({ themeMode: "system", pwshPath: null, editorFontSize: 14, terminalFontSize: 13 }),
      appReady: async () => null,
      appExit: async () => null,
      checkWorkfolders: async () =>
        Object.fromEntries([...this.paths].map(([id, path]) => [id, this.folders.has(path)])),
      addWorkfolder: async () => {
        throw new Error("not used");
      },
      removeWorkfolder: async (id) => {
        this.removed.push(id);
        return null;
      },
      renameWorkfolder: async () => site,
      setColor: async () => site,
      reorder: async () => null,
      updateWorkfolder: async () => site,
      setWorkfolderPath: async (id, path) => {
        await this.heldPathChange;
        this.paths.set(id, path);
        return { ...site, path };
      },
      saveSession: async (session) => {
        this.saved.push(JSON.parse(JSON.stringify(session)) as SessionState);
        return null;
      },
      openWebsite: async () => null,
      pruneBackups: async () => 0,
      closeWorkfolderTerminals: async () => {
        await this.heldTerminalClose;
        return null;
      },
      busyTerminals: async () => ({}),
      runningTerminals: async () => [],
    };
  }
}

function terminals(): WorkspaceTerminals {
  return {
    element: makeElement("section", { class: "terminal-panel" }),
    sessionIds: () => [],
    adopt: () => {},
    start: async () => {
      await disk.heldTerminalStart;
    },
    setVisible: () => {},
    outputShown: async () => {},
    focus: () => {},
    setFontSize: () => {},
    destroy: () => {},
  };
}

/** A File Panel that lists nothing; a test opens a file with it as a double click in the tree would. */
const treeOpens = new Map<string, (path: string) => void>();
function filePanel(options: FilePanelOptions): WorkspaceFiles {
  treeOpens.set(options.workfolder.id, options.openFile);
  return {
    element: makeElement("div", { class: "file-panel" }),
    show: () => disk.list(options.workfolder.id),
    onChanges: () => {},
    onSearch: () => {},
    reloadAll: () => {},
    destroy: () => {},
  };
}

function openFromTree(workfolderId: string, path: string): void {
  const open = treeOpens.get(workfolderId);
  if (open === undefined) throw new Error(`no File Panel for ${workfolderId}`);
  open(path);
}

let disk: Disk;
let picked: string | null;
let shell: AppShell | null;
let root: HTMLElement;

beforeEach(() => {
  disk = new Disk();
  picked = null;
  shell = null;
  installFakeBridge((message) => (message.kind === "shell" && message.op === "pick_folder" ? picked : null));
  root = makeElement("div", { id: "app" });
  document.body.replaceChildren(root, makeElement("div", { id: "toasts" }));
});

afterEach(async () => {
  closeMenu();
  while (document.querySelector(".dialog-backdrop") !== null) {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    await settle();
  }
  shell?.destroy();
});

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** Starts the page on a stored session: the given tabs, the first active, site's layout as given. */
async function start(openTabs: string[], siteLayout: Partial<TabLayout>): Promise<AppShell> {
  const api = disk.shellApi();
  api.loadSession = async () => ({
    version: 1,
    openTabs,
    activeTab: openTabs[0],
    sidebarWidth: 220,
    layouts: { [site.id]: { ...defaultTabLayout(), ...siteLayout } },
  });
  const started = await startApp(root, {
    api,
    events: {
      onData: async () => () => {},
      onActivity: async () => () => {},
      onExit: async () => () => {},
      onCloseRequested: async () => () => {},
      onFsChanged: async () => () => {},
      onSearch: async () => () => {},
    },
    createWorkspace: createWorkspace(
      disk.workspaceBackEnd(),
      { terminals, editors: editorAreas(disk.editorBackEnd()), files: filePanel, details: null },
    ),
    terminalEvents: { data: () => {}, activity: () => {}, exit: () => {}, takeover: () => () => {} },
    isFileDragActive: () => false,
    openSettings: () => ({ flush: async () => [], closed: new Promise(() => {}) }),
    preloadEditors: () => {},
    firstTerminalOutput: Promise.resolve(),
    reportFirstOutputShown: async () => {},
    reportTabUsable: async () => {},
  });
  if (started === null) throw new Error(`start-up failed: ${document.body.textContent ?? ""}`);
  shell = started;
  await settle();
  return started;
}

function tabOf(name: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".wf-tab")].find((tab) => tab.title.endsWith(`/${name}`));
  if (found === undefined) throw new Error(`no tab ${name}`);
  return found;
}

function sidebarEntry(name: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>(".wf-item")].find((item) => item.title.endsWith(`/${name}`));
  if (found === undefined) throw new Error(`no Sidebar entry ${name}`);
  return found;
}

function tabNames(): string[] {
  return [...root.querySelectorAll(".wf-tab .wf-tab-name")].map((name) => name.textContent ?? "");
}

function shownEditorTabs(): string[] {
  return [...root.querySelectorAll(".workspace:not([hidden]) .ed-tab-name")].map((name) => name.textContent ?? "");
}

function contextMenu(element: HTMLElement, label: string): void {
  element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
  const button = [...document.querySelectorAll<HTMLButtonElement>(".menu button")].find((b) => b.textContent === label);
  if (button === undefined) throw new Error(`no menu button ${label}`);
  button.click();
}

/** Shows the document of the Editor Tab with this name and types at its end. */
function typeInto(name: string, text: string): void {
  const tab = [...root.querySelectorAll<HTMLElement>(".workspace:not([hidden]) .ed-tab")].find(
    (candidate) => candidate.querySelector(".ed-tab-name")?.textContent?.replace(/\*$/, "") === name,
  );
  if (tab === undefined) throw new Error(`no Editor Tab ${name}`);
  tab.click();
  const content = root.querySelector<HTMLElement>(".workspace:not([hidden]) .editor-doc:not([hidden]) .cm-content");
  const view = content === null ? null : EditorView.findFromDOM(content);
  if (view === null) throw new Error(`${name} shows no editor`);
  view.dispatch({ changes: { from: view.state.doc.length, insert: text }, userEvent: "input.type" });
}

function shownToasts(): string[] {
  return [...document.querySelectorAll("#toasts .toast")].map((toast) => toast.textContent ?? "");
}

async function answer(label: string): Promise<void> {
  pressDialogButton(label);
  await settle();
}

/**
 * The document the "Unsaved changes" question names: one open ("Save changes to ..."), or one
 * stored and not open yet ("Discard the unsaved changes of ...").
 */
function askedAbout(): string | null {
  const shown = shownDialog();
  return shown?.title === "Unsaved changes" ? (/"([^"]+)"/.exec(shown.message)?.[1] ?? null) : null;
}

/** Lets the unsaved text the question is about go. */
async function letGo(): Promise<void> {
  await answer(shownDialog()?.buttons.includes("Discard") === true ? "Discard" : "Don't Save");
}

/** The ways a user closes a tab; Remove from List closes it after its own question. */
const closePaths: [string, () => Promise<void>][] = [
  ["its ×", async () => tabOf("site").querySelector<HTMLElement>(".tab-close")?.click()],
  ["a middle click", async () => void tabOf("site").dispatchEvent(new MouseEvent("auxclick", { button: 1, bubbles: true }))],
  ["its menu's Close", async () => contextMenu(tabOf("site"), "Close")],
  [
    "Remove from List",
    async () => {
      contextMenu(sidebarEntry("site"), "Remove from List");
      await settle();
      await answer("Remove");
    },
  ],
];

const storedNotes = { editors: [{ path: "notes.txt", backupId: NOTES_BACKUP, cursor: 0 }], activeEditor: "notes.txt" };

describe("a tab whose folder is missing, with a document kept as an Unsaved Backup", () => {
  beforeEach(() => {
    disk.folders.add(other.path);
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
  });

  it.each(closePaths)("closed with %s, names the document; Cancel keeps the tab, its layout and its backup", async (_, close) => {
    const page = await start([site.id, other.id], storedNotes);
    expect(root.querySelector(".workspace:not([hidden]) .path-missing")).not.toBeNull();
    await close();
    await settle();
    expect(shownDialog()).toStrictEqual({
      title: "Unsaved changes",
      message: 'Discard the unsaved changes of "notes.txt"?\nThey can\'t be saved while the document is not open.',
      buttons: ["Cancel", "Discard"],
      primary: "Cancel",
    });
    await answer("Cancel");

    expect(tabNames()).toStrictEqual(["site", "other"]);
    expect(disk.removed).toStrictEqual([]);
    await page.saveSession();
    expect(disk.saved.at(-1)?.layouts[site.id]?.editors).toStrictEqual(storedNotes.editors);
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);
  });

  it.each(closePaths)("closed with %s, lets the backup go only once the user discards it", async (_, close) => {
    const page = await start([site.id, other.id], storedNotes);
    await close();
    await settle();
    await answer("Discard");

    expect(tabNames()).toStrictEqual(["other"]);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([]);
  });
});

describe("a tab closed before its stored documents were reopened", () => {
  it.each(closePaths)("closed with %s, waits for them and asks about the unsaved one", async (_, close) => {
    disk.folders.add(site.path).add(other.path);
    disk.files.set(`${site.path}/notes.txt`, "saved");
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
    let releaseReads = (): void => {};
    disk.heldReads = new Promise((resolve) => {
      releaseReads = resolve;
    });
    let releaseTerminal = (): void => {};
    disk.heldTerminalStart = new Promise((resolve) => {
      releaseTerminal = resolve;
    });
    // The site tab is in the background: it first shows when the close activates it, and its
    // documents are being reopened by the time its first terminal has started.
    const page = await start([other.id, site.id], storedNotes);
    await close();
    await settle();
    releaseTerminal();
    await settle();
    expect(shownDialog()).toBeNull();
    releaseReads();
    await vi.waitFor(() => expect(shownDialog()?.message).toBe('Save changes to "notes.txt"?'));
    await answer("Cancel");
    expect(tabNames()).toStrictEqual(["other", "site"]);
    expect(shownEditorTabs()).toStrictEqual(["notes.txt*"]);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);
  });
});

describe("a tab whose folder does not answer", () => {
  // What keeps the tab's content from starting: its file system stopped answering after the
  // start's path check (the watcher, the listing and the file reads never answer), or its first
  // listing goes on and on (a huge folder on a slow share).
  const stalls: [string, string, () => void][] = [
    ["stopped answering", "Discard the unsaved changes of \"notes.txt\"?\nThey can't be saved while the document is not open.", () => disk.silentFolders.set(site.path, new Promise(() => {}))],
    ["is still being listed", 'Save changes to "notes.txt"?', () => disk.heldListings.set(site.path, new Promise(() => {}))],
  ];
  const stored = {
    editors: [
      { path: "notes.txt", backupId: NOTES_BACKUP, cursor: 0 },
      { path: "clean.txt", backupId: null, cursor: 0 },
    ],
    activeEditor: "notes.txt",
  };

  beforeEach(() => {
    disk.folders.add(site.path).add(other.path);
    disk.files.set(`${site.path}/notes.txt`, "saved");
    disk.files.set(`${site.path}/clean.txt`, "clean");
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
  });

  const closes = stalls.flatMap(([stall, question, cause]) =>
    closePaths.map(([how, close]) => [stall, how, question, cause, close] as const),
  );
  it.each(closes)("one that %s, closed with %s, asks about the unsaved document; Cancel keeps it all, discarding closes it", async (_, how, question, stall, close) => {
    stall();
    const page = await start([site.id, other.id], stored);
    await close();
    await vi.waitFor(() => expect(shownDialog()?.message).toBe(question));
    await answer("Cancel");
    expect(tabNames()).toStrictEqual(["site", "other"]);
    await page.saveSession();
    expect(disk.saved.at(-1)?.layouts[site.id]?.editors.map((entry) => [entry.path, entry.backupId])).toStrictEqual([
      ["notes.txt", NOTES_BACKUP],
      ["clean.txt", null],
    ]);
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);

    await close();
    await vi.waitFor(() => expect(shownDialog()?.message).toBe(question));
    await answer(question.startsWith("Save") ? "Don't Save" : "Discard");
    expect(tabNames()).toStrictEqual(["other"]);
    expect(disk.removed).toStrictEqual(how === "Remove from List" ? [site.id] : []);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([]);
  });

  it.each(stalls)("one that %s is moved by Change Path, its documents coming back at the new place unasked", async (_, __, stall) => {
    stall();
    disk.folders.add("/srv/site");
    disk.files.set("/srv/site/notes.txt", "saved");
    disk.files.set("/srv/site/clean.txt", "clean");
    const page = await start([site.id, other.id], stored);
    picked = "/srv/site";
    contextMenu(sidebarEntry("site"), "Change Path");
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*", "clean.txt"]));
    expect(shownDialog()).toBeNull();
    expect(root.querySelector(".workspace:not([hidden]) .cm-content")?.textContent).toBe("draft");
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);
  });

  it("asks about a stored document the restore opens while another is being asked about", async () => {
    const TODO_BACKUP = "3f3e3d3c-3b3a-4938-b736-353433323130";
    disk.files.set(`${site.path}/todo.txt`, "todo");
    disk.keepBackup(TODO_BACKUP, "todo.txt", "todo draft");
    let answerAgain = (): void => {};
    disk.silentFolders.set(site.path, new Promise((resolve) => (answerAgain = resolve)));
    const page = await start([site.id, other.id], {
      editors: [
        { path: "notes.txt", backupId: NOTES_BACKUP, cursor: 0 },
        { path: "todo.txt", backupId: TODO_BACKUP, cursor: 0 },
      ],
      activeEditor: "notes.txt",
    });
    tabOf("site").querySelector<HTMLElement>(".tab-close")?.click();
    await settle();
    expect(shownDialog()?.message).toMatch(/^Discard the unsaved changes of "notes.txt"\?/);
    // The folder answers again while the user reads the question: the documents are reopened.
    answerAgain();
    await vi.waitFor(() => expect(root.querySelectorAll(".workspace:not([hidden]) .ed-tab")).toHaveLength(2));
    await answer("Discard");
    expect(shownDialog()?.message).toBe('Save changes to "todo.txt"?');
    await answer("Cancel");
    expect(tabNames()).toStrictEqual(["site", "other"]);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP, TODO_BACKUP]);
  });
});

describe("a close asked while Change Path moves the tab to its folder's new place", () => {
  // Where Change Path is when the close comes: closing the tab (its terminals being ended), or,
  // the tab gone, storing the new path; and how the tab is closed (its × only while it is there).
  const moments: [string, string, (held: Promise<void>) => void, () => Promise<void>][] = [
    ["its terminals end", "its ×", (held) => (disk.heldTerminalClose = held), async () => tabOf("site").querySelector<HTMLElement>(".tab-close")?.click()],
    ["its terminals end", "Remove from List", (held) => (disk.heldTerminalClose = held), removeFromList],
    ["the new path is stored", "Remove from List", (held) => (disk.heldPathChange = held), removeFromList],
  ];

  async function removeFromList(): Promise<void> {
    contextMenu(sidebarEntry("site"), "Remove from List");
    await settle();
    await answer("Remove");
  }

  it.each(moments)("while %s, closed with %s, asks about the unsaved document of the tab brought back", async (_, how, hold, close) => {
    disk.folders.add(site.path).add(other.path).add("/srv/site");
    disk.files.set("/srv/site/notes.txt", "saved");
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
    const page = await start([site.id, other.id], storedNotes);
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*"]));
    let release = (): void => {};
    hold(new Promise((resolve) => (release = resolve)));
    picked = "/srv/site";
    contextMenu(sidebarEntry("site"), "Change Path");
    await settle();
    await close();
    await settle();
    expect(shownDialog()).toBeNull();

    release();
    await vi.waitFor(() => expect(askedAbout()).toBe("notes.txt"));
    await answer("Cancel");
    // Brought back at the new place as the last tab.
    expect(tabNames()).toStrictEqual(["other", "site"]);
    expect(disk.paths.get(site.id)).toBe("/srv/site");
    expect(disk.removed).toStrictEqual([]);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);

    // Asked again and let go, the tab goes for good: the move does not bring it back.
    await close();
    await vi.waitFor(() => expect(askedAbout()).toBe("notes.txt"));
    await letGo();
    await settle();
    expect(tabNames()).toStrictEqual(["other"]);
    expect(disk.removed).toStrictEqual(how === "Remove from List" ? [site.id] : []);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([]);
  });
});

describe("Change Path of a moved folder", () => {
  it("asks nothing about the documents and brings them back at the new place, still unsaved", async () => {
    const moved = "/srv/site";
    disk.folders.add(moved).add(other.path);
    disk.files.set(`${moved}/notes.txt`, "saved");
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
    disk.keepBackup(GONE_BACKUP, "gone.txt", "lost text");
    const page = await start([site.id, other.id], {
      editors: [
        { path: "notes.txt", backupId: NOTES_BACKUP, cursor: 0 },
        { path: "gone.txt", backupId: GONE_BACKUP, cursor: 0 },
        { path: "clean.txt", backupId: null, cursor: 0 },
      ],
      activeEditor: "notes.txt",
    });
    picked = moved;
    const changePath = [...root.querySelectorAll<HTMLButtonElement>(".path-missing button")].find(
      (button) => button.textContent === "Change path",
    );
    changePath?.click();
    await settle();

    expect(shownDialog()).toBeNull();
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*", "gone.txt*"]));
    const note = [...root.querySelectorAll(".workspace:not([hidden]) .editor-bar.is-note")].map((bar) => bar.textContent);
    expect(note).toContain("Deleted from disk. Saving recreates the file.");
    expect([...document.querySelectorAll("#toasts .toast")].map((toast) => toast.textContent)).toContain(
      "Not reopened (no longer on disk): clean.txt",
    );
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP, GONE_BACKUP]);
  });

  it("keeps a document modified in this run, backing it up first, and brings it back at the new place", async () => {
    disk.folders.add(site.path).add(other.path);
    disk.files.set(`${site.path}/notes.txt`, "saved");
    disk.files.set("/srv/site/notes.txt", "saved");
    disk.folders.add("/srv/site");
    const page = await start([site.id, other.id], { editors: [{ path: "notes.txt", backupId: null, cursor: 0 }], activeEditor: "notes.txt" });
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt"]));
    const content = root.querySelector<HTMLElement>(".workspace:not([hidden]) .cm-content");
    const view = content === null ? null : EditorView.findFromDOM(content);
    view?.dispatch({ changes: { from: view.state.doc.length, insert: " typed" }, userEvent: "input.type" });
    expect(shownEditorTabs()).toStrictEqual(["notes.txt*"]);

    picked = "/srv/site";
    contextMenu(sidebarEntry("site"), "Change Path");
    await settle();
    expect(shownDialog()).toBeNull();
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*"]));
    expect(root.querySelector(".workspace:not([hidden]) .cm-content")?.textContent).toBe("saved typed");
    await page.saveSession();
    expect(disk.keptAtNextStart()).toHaveLength(1);
  });
});

describe("the window closed while a tab's stored documents are still being reopened", () => {
  it("keeps the text typed in a reopened document and in one opened meanwhile, beside the backup still being read", async () => {
    disk.folders.add(site.path).add(other.path);
    disk.files.set(`${site.path}/notes.txt`, "saved");
    disk.files.set(`${site.path}/todo.txt`, "todo");
    disk.files.set(`${site.path}/big.txt`, "big on disk");
    disk.keepBackup(BIG_BACKUP, "big.txt", "big draft");
    // A large backup, still being read when the window closes.
    disk.heldReads = new Promise(() => {});
    const page = await start([site.id, other.id], {
      editors: [
        { path: "notes.txt", backupId: null, cursor: 0 },
        { path: "big.txt", backupId: BIG_BACKUP, cursor: 0 },
      ],
      activeEditor: "big.txt",
    });
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt"]));
    typeInto("notes.txt", " typed");
    openFromTree(site.id, "todo.txt");
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*", "todo.txt"]));
    typeInto("todo.txt", " more");

    await page.requestAppClose();
    const editors = disk.saved.at(-1)?.layouts[site.id]?.editors ?? [];
    expect(editors.map((entry) => [entry.path, disk.backups.get(entry.backupId ?? "")?.text])).toStrictEqual([
      ["notes.txt", "saved typed"],
      ["todo.txt", "todo more"],
      ["big.txt", "big draft"],
    ]);
    expect(disk.keptAtNextStart()).toHaveLength(3);
  });
});

describe("a stored document whose backup can't be read at the start", () => {
  const unreadable =
    "The unsaved changes of notes.txt could not be read, so notes.txt stays closed and they are kept; opening it tries again. (Background task failed: the read was cut short.)";

  beforeEach(() => {
    disk.folders.add(site.path).add(other.path);
    disk.files.set(`${site.path}/notes.txt`, "saved");
    disk.keepBackup(NOTES_BACKUP, "notes.txt", "draft");
    disk.failedReads.add(NOTES_BACKUP);
  });

  it("stays closed and named with its backup, and opening it tries again until its unsaved text is back", async () => {
    const page = await start([site.id, other.id], storedNotes);
    await vi.waitFor(() => expect(shownToasts()).toStrictEqual([unreadable]));
    expect(shownEditorTabs()).toStrictEqual([]);
    await page.saveSession();
    expect(disk.saved.at(-1)?.layouts[site.id]).toMatchObject(storedNotes);

    openFromTree(site.id, "notes.txt");
    await vi.waitFor(() => expect(shownToasts()).toStrictEqual([unreadable, unreadable]));
    expect(shownEditorTabs()).toStrictEqual([]);
    disk.failedReads.clear();
    openFromTree(site.id, "notes.txt");
    await vi.waitFor(() => expect(shownEditorTabs()).toStrictEqual(["notes.txt*"]));
    expect(root.querySelector(".workspace:not([hidden]) .cm-content")?.textContent).toBe("draft");
    await page.saveSession();
    expect(disk.saved.at(-1)?.layouts[site.id]?.editors).toStrictEqual(storedNotes.editors);
  });

  it.each(closePaths)("closed with %s, is named in the question; Cancel keeps the tab and its backup", async (_, close) => {
    const page = await start([site.id, other.id], storedNotes);
    await vi.waitFor(() => expect(shownToasts()).toStrictEqual([unreadable]));
    await close();
    await settle();
    expect(shownDialog()?.message).toBe('Discard the unsaved changes of "notes.txt"?\nThey can\'t be saved while the document is not open.');
    await answer("Cancel");
    expect(tabNames()).toStrictEqual(["site", "other"]);
    await page.saveSession();
    expect(disk.keptAtNextStart()).toStrictEqual([NOTES_BACKUP]);
  });
});
