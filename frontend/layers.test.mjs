import { appendFile, cp, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { importProblems, readImportGraph } from "./layers.mjs";

const srcDir = path.join(path.dirname(fileURLToPath(import.meta.url)), "src");

/** A graph from "module -> target, target" lines. */
function graphOf(...lines) {
  const graph = new Map();
  for (const line of lines) {
    const [module, targets = ""] = line.split("->").map((part) => part.trim());
    const imports = targets === "" ? [] : targets.split(",").map((target) => target.trim());
    graph.set(module, imports.map((target) => (target === "(missing)" ? null : target)));
    for (const target of imports) if (target !== "(missing)" && !graph.has(target)) graph.set(target, []);
  }
  return graph;
}

describe("the page's layers", () => {
  it("hold in the page's source", async () => {
    expect(importProblems(await readImportGraph(srcDir))).toEqual([]);
  });

  it.each([
    ["a module of a lower layer", "view/shell/app_shell.ts -> view/workspace/shell_contract.ts, kit/ui.ts, core/model.ts"],
    ["the workspace, its panels", "view/workspace/workspace.ts -> view/terminal/terminal.ts, view/editor/editor_kit.ts"],
    ["a panel, the workspace's contracts", "view/files/filepanel.ts -> view/workspace/panel_contract.ts"],
    ["a contract, the other contract", "view/workspace/panel_contract.ts -> view/workspace/shell_contract.ts"],
    ["a module of its own folder", "view/details/settings.ts -> view/details/details_field.ts"],
    ["the entry, anything", "main.ts -> view/shell/start.ts, view/files/filepanel.ts, bridge/ipc.ts"],
    ["a test, as its module may", "view/terminal/terminal.test.ts -> view/terminal/terminal.ts, kit/test_toasts.ts"],
  ])("let %s be imported", (_, line) => {
    expect(importProblems(graphOf(line))).toEqual([]);
  });

  it.each([
    ["the kit reaching up into the App shell", "kit/ui.ts -> view/shell/sidebar.ts", "kit/ui.ts (kit) imports view/shell/sidebar.ts (shell), a higher layer"],
    ["the rules reaching up into the bridge", "core/model.ts -> bridge/ipc.ts", "core/model.ts (core) imports bridge/ipc.ts (bridge), a higher layer"],
    ["a panel reaching up into the workspace", "view/editor/editors.ts -> view/workspace/workspace.ts", "view/editor/editors.ts (panels) imports view/workspace/workspace.ts (workspace), a higher layer"],
    ["a contract reaching up into a panel", "view/workspace/panel_contract.ts -> view/terminal/terminal.ts", "view/workspace/panel_contract.ts (contracts) imports view/terminal/terminal.ts (panels), a higher layer"],
    ["anything reaching up into the entry", "view/shell/start.ts -> main.ts", "view/shell/start.ts (shell) imports main.ts (entry), a higher layer"],
    ["a panel reaching into another", "view/files/filepanel.ts -> view/editor/editors.ts", "view/files/filepanel.ts imports view/editor/editors.ts, another folder of the panels: share through the workspace's contracts"],
    ["a module in no layer", "view/extra/thing.ts -> core/model.ts", "view/extra/thing.ts is in no layer: name its folder in LAYERS (frontend/layers.mjs)"],
    ["an import of nothing", "kit/ui.ts -> (missing)", "kit/ui.ts imports a module that is not there"],
  ])("fail %s", (_, line, problem) => {
    expect(importProblems(graphOf(line))).toEqual([problem]);
  });

  it.each([
    [
      "two modules of a folder",
      ["view/files/filepanel.ts -> view/files/file_operations.ts", "view/files/file_operations.ts -> view/files/filepanel.ts"],
      "import circle: view/files/file_operations.ts → view/files/filepanel.ts → view/files/file_operations.ts",
    ],
    [
      "three modules, beside modules outside it",
      [
        "kit/a.ts -> kit/b.ts, core/model.ts",
        "kit/b.ts -> kit/c.ts",
        "kit/c.ts -> kit/a.ts, kit/d.ts",
      ],
      "import circle: kit/a.ts → kit/b.ts → kit/c.ts → kit/a.ts",
    ],
    ["a module importing itself", ["kit/ui.ts -> kit/ui.ts"], "import circle: kit/ui.ts → kit/ui.ts"],
  ])("fail a circle of %s", (_, lines, problem) => {
    expect(importProblems(graphOf(...lines))).toEqual([problem]);
  });
});

describe("the page's import graph", () => {
  let copy = null;

  afterEach(async () => {
    if (copy !== null) await rm(copy, { recursive: true, force: true });
    copy = null;
  });

  // The source copied, with one import planted: what the check finds in real files, type-only
  // imports included.
  async function plantedProblems(module, line) {
    copy = await mkdtemp(path.join(tmpdir(), "quorvane-layers-"));
    await cp(srcDir, copy, { recursive: true });
    await appendFile(path.join(copy, module), `\n${line}\n`);
    return importProblems(await readImportGraph(copy));
  }

  it("finds an upward import planted in the kit", async () => {
    expect(await plantedProblems("kit/ui.ts", 'import type { Sidebar } from "../view/shell/sidebar";')).toContain(
      "kit/ui.ts (kit) imports view/shell/sidebar.ts (shell), a higher layer",
    );
  });

  it("finds a circle planted between the File Panel and its operations", async () => {
    expect(
      await plantedProblems("view/files/file_operations.ts", 'import type { FilePanel } from "./filepanel";'),
    ).toEqual(["import circle: view/files/file_operations.ts → view/files/filepanel.ts → view/files/file_operations.ts"]);
  });

  it("finds a panel's dynamic import of another panel", async () => {
    expect(
      await plantedProblems("view/details/details.ts", 'export const later = () => import("../editor/editor_kit");'),
    ).toEqual([
      "view/details/details.ts imports view/editor/editor_kit.ts, another folder of the panels: share through the workspace's contracts",
    ]);
  });
});
