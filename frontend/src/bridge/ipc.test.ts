import { beforeEach, describe, expect, it, vi } from "vitest";
import type * as Ipc from "./ipc";
import type {
  ItemRef,
  SessionState,
  Settings,
  Stamp,
  TextFormat,
  UnsavedBackup,
} from "../core/protocol";
import { installFakeBridge, type Answer, type FakeBridge } from "./fake_bridge";

let ipc: typeof Ipc;
let bridge: FakeBridge;

// Each test starts with a fresh bridge module: subscriptions are module state.
async function load(answer?: Answer): Promise<void> {
  vi.resetModules();
  bridge = installFakeBridge(answer);
  ipc = await import("./ipc");
}

async function failure(promise: Promise<unknown>): Promise<Error> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(Error);
    return error as Error;
  }
  throw new Error("expected a failure");
}

const format: TextFormat = { encoding: "utf16le", bom: true, eol: "crlf" };
const stamp: Stamp = { mtime: "1700000000123456700", size: 42 };
const settings: Settings = { themeMode: "dark", pwshPath: null, editorFontSize: 15, terminalFontSize: 13 };
const session: SessionState = { version: 1, openTabs: ["wf-1"], activeTab: "wf-1", sidebarWidth: 240, layouts: {} };
const backup: UnsavedBackup = {
  workfolderId: "wf-1",
  path: "src/a.txt",
  text: "edited",
  format,
  stamp: null,
  savedAt: "2024-05-01T12:00:00.000Z",
};
const sources: ItemRef[] = [
  { workfolderId: "wf-1", path: "a.txt" },
  { workfolderId: "wf-1", path: "b" },
];
const target: ItemRef = { workfolderId: "wf-2", path: "" };

describe("api", () => {
  beforeEach(() => load());

  // Method, call, command and the exact argument object sent: names, keys and parameter order.
  const commands: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["appInfo", () => ipc.api.appInfo(), "app_info", {}],
    ["appReady", () => ipc.api.appReady(), "app_ready", {}],
    ["appExit", () => ipc.api.appExit(), "app_exit", {}],
    ["workfolders", () => ipc.api.workfolders(), "workfolders_list", {}],
    ["checkWorkfolders", () => ipc.api.checkWorkfolders(), "workfolders_check", {}],
    ["addWorkfolder", () => ipc.api.addWorkfolder("/home/ada/site"), "workfolder_add", { path: "/home/ada/site" }],
    ["removeWorkfolder", () => ipc.api.removeWorkfolder("wf-1"), "workfolder_remove", { id: "wf-1" }],
    ["renameWorkfolder", () => ipc.api.renameWorkfolder("wf-1", "Site"), "workfolder_rename", { id: "wf-1", name: "Site" }],
    ["setColor", () => ipc.api.setColor("wf-1", "teal"), "workfolder_set_color", { id: "wf-1", color: "teal" }],
    ["setColor none", () => ipc.api.setColor("wf-1", null), "workfolder_set_color", { id: "wf-1", color: null }],
    ["reorder", () => ipc.api.reorder(["wf-2", "wf-1"]), "workfolder_reorder", { ids: ["wf-2", "wf-1"] }],
    [
      "updateWorkfolder",
      () => ipc.api.updateWorkfolder("wf-1", { showHidden: true }),
      "workfolder_update",
      { id: "wf-1", patch: { showHidden: true } },
    ],
    ["setWorkfolderPath", () => ipc.api.setWorkfolderPath("wf-1", "/srv/x"), "workfolder_set_path", { id: "wf-1", path: "/srv/x" }],
    ["loadSession", () => ipc.api.loadSession(), "session_load", {}],
    ["saveSession", () => ipc.api.saveSession(session), "session_save", { session }],
    ["settings", () => ipc.api.settings(), "settings_get", {}],
    ["setSettings", () => ipc.api.setSettings(settings), "settings_set", { settings }],
    ["detectPwsh", () => ipc.api.detectPwsh(), "pwsh_detect", {}],
    ["openWebsite", () => ipc.api.openWebsite(), "open_website", {}],
    ["writeBackup", () => ipc.api.writeBackup("b-1", backup), "backup_write", { id: "b-1", backup }],
    [
      "writeBackupPart",
      () => ipc.api.writeBackupPart("b-1", 2, '"text":"a', false),
      "backup_part",
      { id: "b-1", index: 2, text: '"text":"a', last: false },
    ],
    ["readBackup", () => ipc.api.readBackup("b-1"), "backup_read", { id: "b-1" }],
    ["deleteBackup", () => ipc.api.deleteBackup("b-1"), "backup_delete", { id: "b-1" }],
    ["pruneBackups", () => ipc.api.pruneBackups(["b-1", "b-2"]), "backup_prune", { keep: ["b-1", "b-2"] }],
    [
      "spawnTerminal",
      () => ipc.api.spawnTerminal("wf-1", "claude-continue", "src/app", 120, 30),
      "terminal_spawn",
      { workfolderId: "wf-1", kind: "claude-continue", subdir: "src/app", cols: 120, rows: 30 },
    ],
    [
      "spawnTerminal without sub-folder",
      () => ipc.api.spawnTerminal("wf-1", "pwsh", null, 80, 24),
      "terminal_spawn",
      { workfolderId: "wf-1", kind: "pwsh", subdir: null, cols: 80, rows: 24 },
    ],
    ["writeTerminal", () => ipc.api.writeTerminal("t-1", "ls\r"), "terminal_write", { id: "t-1", data: "ls\r" }],
    [
      "writeTerminal with an answer",
      () => ipc.api.writeTerminal("t-1", "\x1b[?1;2c", 4096),
      "terminal_write",
      { id: "t-1", data: "\x1b[?1;2c", answerTo: 4096 },
    ],
    ["resizeTerminal", () => ipc.api.resizeTerminal("t-1", 100, 40), "terminal_resize", { id: "t-1", cols: 100, rows: 40 }],
    ["attachTerminal", () => ipc.api.attachTerminal("t-1", 4096), "terminal_attach", { id: "t-1", since: 4096 }],
    ["detachTerminal", () => ipc.api.detachTerminal("t-1"), "terminal_detach", { id: "t-1" }],
    ["closeTerminal", () => ipc.api.closeTerminal("t-1"), "terminal_close", { id: "t-1" }],
    [
      "closeWorkfolderTerminals",
      () => ipc.api.closeWorkfolderTerminals("wf-1"),
      "terminals_close_workfolder",
      { workfolderId: "wf-1" },
    ],
    ["busyTerminals", () => ipc.api.busyTerminals(["t-1", "t-2"]), "terminals_busy", { ids: ["t-1", "t-2"] }],
    ["runningTerminals", () => ipc.api.runningTerminals(), "terminals_list", {}],
    ["list", () => ipc.api.list("wf-1", "src"), "fs_list", { workfolderId: "wf-1", path: "src" }],
    ["watch", () => ipc.api.watch("wf-1"), "fs_watch", { workfolderId: "wf-1" }],
    ["unwatch", () => ipc.api.unwatch("wf-1"), "fs_unwatch", { workfolderId: "wf-1" }],
    [
      "watchFiles",
      () => ipc.api.watchFiles("wf-1", ["a.txt", "src/b.ts"]),
      "fs_watch_files",
      { workfolderId: "wf-1", paths: ["a.txt", "src/b.ts"] },
    ],
    [
      "create",
      () => ipc.api.create("wf-1", "src", "new", true),
      "fs_create",
      { workfolderId: "wf-1", parent: "src", name: "new", dir: true },
    ],
    [
      "rename",
      () => ipc.api.rename("wf-1", "src/a.txt", "b.txt"),
      "fs_rename",
      { workfolderId: "wf-1", path: "src/a.txt", name: "b.txt" },
    ],
    ["recycleCheck", () => ipc.api.recycleCheck("wf-1", ["a"]), "fs_recycle_check", { workfolderId: "wf-1", paths: ["a"] }],
    ["recycle", () => ipc.api.recycle("wf-1", ["a", "b"]), "fs_recycle", { workfolderId: "wf-1", paths: ["a", "b"] }],
    [
      "deletePermanent",
      () => ipc.api.deletePermanent("wf-1", ["a"]),
      "fs_delete_permanent",
      { workfolderId: "wf-1", paths: ["a"] },
    ],
    [
      "planTransfer",
      () => ipc.api.planTransfer("move", sources, target),
      "fs_transfer_plan",
      { kind: "move", sources, target },
    ],
    [
      "runTransfer",
      () => ipc.api.runTransfer("job-1", "copy", sources, target, ["keepBoth", null]),
      "fs_transfer_run",
      { jobId: "job-1", kind: "copy", sources, target, resolutions: ["keepBoth", null] },
    ],
    ["cancelTransfer", () => ipc.api.cancelTransfer("job-1"), "fs_transfer_cancel", { jobId: "job-1" }],
    [
      "search",
      () => ipc.api.search("wf-1", "main", 7),
      "fs_search",
      { workfolderId: "wf-1", query: "main", token: 7 },
    ],
    ["openInExplorer", () => ipc.api.openInExplorer("wf-1", ""), "shell_explorer", { workfolderId: "wf-1", path: "" }],
    ["openDefault", () => ipc.api.openDefault("wf-1", "a.pdf"), "shell_open_default", { workfolderId: "wf-1", path: "a.pdf" }],
    ["openLink", () => ipc.api.openLink("wf-1", "drive"), "shell_open_link", { workfolderId: "wf-1", field: "drive" }],
    [
      "openFile",
      () => ipc.api.openFile("wf-1", "a.txt", false),
      "file_open",
      { workfolderId: "wf-1", path: "a.txt", force: false },
    ],
    [
      "saveFile",
      () => ipc.api.saveFile("wf-1", "a.txt", "x\n", format, stamp),
      "file_save",
      { workfolderId: "wf-1", path: "a.txt", text: "x\n", format, expected: stamp },
    ],
    [
      "saveFile of a new file",
      () => ipc.api.saveFile("wf-1", "new.txt", "", format, null),
      "file_save",
      { workfolderId: "wf-1", path: "new.txt", text: "", format, expected: null },
    ],
    ["statFile", () => ipc.api.statFile("wf-1", "a.txt"), "file_stat", { workfolderId: "wf-1", path: "a.txt" }],
  ];

  it.each(commands)("%s sends its command with exactly its arguments", async (_, call, name, args) => {
    await call();
    expect(bridge.messages).toStrictEqual([{ kind: "command", name, args }]);
  });

  it("hands the reply over unchanged", async () => {
    const reply = [{ name: "a", dir: true, dimmed: false, link: false }];
    await load(() => reply);
    expect(await ipc.api.list("wf-1", "")).toStrictEqual(reply);
    expect(await ipc.invokeCommand("app_ready")).toStrictEqual(reply);
  });

  // What the native side rejects with, and the message the caller reads.
  const rejections: [string, unknown, string][] = [
    ["the back end's sentence", "Workfolder not found.", "Workfolder not found."],
    ["an Error holding the sentence", new Error("Folder not found: /gone"), "Folder not found: /gone"],
    ["a number", 42, "42"],
    ["null", null, "null"],
    ["an object", { code: 1 }, "[object Object]"],
  ];

  it.each(rejections)("a rejection with %s fails with the message the back end gave", async (_, reason, message) => {
    await load(() => Promise.reject(reason));
    const error = await failure(ipc.api.removeWorkfolder("wf-9"));
    expect(error.message).toBe(message);
  });
});

describe("events", () => {
  beforeEach(() => load());

  // Subscription, event name, payload and the values the callback receives.
  const subscriptions: [keyof typeof Ipc.events, string, unknown, unknown[]][] = [
    ["onData", "terminal://data", { id: "t-1", data: "hi\r\n", end: 12 }, [{ id: "t-1", data: "hi\r\n", end: 12 }]],
    ["onActivity", "terminal://activity", { id: "t-1" }, ["t-1"]],
    ["onExit", "terminal://exit", { id: "t-1", code: 4294967295 }, ["t-1", 4294967295]],
    ["onCloseRequested", "app://close-requested", null, []],
    [
      "onFsChanged",
      "fs://changed",
      { workfolderId: "wf-1", dirs: ["", "src"], files: ["src/a.ts"], all: false },
      [{ workfolderId: "wf-1", dirs: ["", "src"], files: ["src/a.ts"], all: false }],
    ],
    [
      "onSearch",
      "fs://search",
      { workfolderId: "wf-1", token: 3, matches: [{ path: "src/a.ts", dir: false, dimmed: false }], done: false },
      [{ workfolderId: "wf-1", token: 3, matches: [{ path: "src/a.ts", dir: false, dimmed: false }], done: false }],
    ],
    ["onProgress", "fs://progress", { jobId: "job-1", files: 3, bytes: 4096 }, [{ jobId: "job-1", files: 3, bytes: 4096 }]],
  ];

  it.each(subscriptions)("%s listens to its event and hands the callback its values", async (subscribe, name, payload, received) => {
    const callback = vi.fn();
    const unlisten = await ipc.events[subscribe](callback);
    expect(bridge.messages).toStrictEqual([{ kind: "shell", op: "listen", event: name }]);

    bridge.emit(name, payload);
    bridge.emit("terminal://other", payload);
    expect(callback.mock.calls).toStrictEqual([received]);

    unlisten();
    bridge.emit(name, payload);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(bridge.messages.at(-1)).toStrictEqual({ kind: "shell", op: "unlisten", event: name });
  });

  it("ending one progress subscription leaves the other", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const endFirst = await ipc.events.onProgress(first);
    const endSecond = await ipc.events.onProgress(second);

    endFirst();
    bridge.emit("fs://progress", { jobId: "job-2", files: 1, bytes: 10 });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ jobId: "job-2", files: 1, bytes: 10 });
    expect(bridge.messages.filter((message) => message.kind === "shell" && message.op === "unlisten")).toStrictEqual([]);

    endSecond();
    expect(bridge.messages.at(-1)).toStrictEqual({ kind: "shell", op: "unlisten", event: "fs://progress" });
  });

  it("a refused subscription fails with the message and a later one asks again", async () => {
    let refuse = true;
    await load((message) => (refuse && message.kind === "shell" ? Promise.reject("Event bridge closed.") : null));
    const callback = vi.fn();

    const error = await failure(ipc.events.onExit(callback));
    expect(error.message).toBe("Event bridge closed.");
    bridge.emit("terminal://exit", { id: "t-1", code: 0 });
    expect(callback).not.toHaveBeenCalled();

    refuse = false;
    await ipc.events.onExit(callback);
    bridge.emit("terminal://exit", { id: "t-1", code: 0 });
    expect(callback).toHaveBeenCalledWith("t-1", 0);
    expect(bridge.messages.filter((message) => message.kind === "shell" && message.op === "listen")).toHaveLength(2);
  });
});
