// The page's layers, and the check that its modules import one way only: the pure rules and
// types, then the bridge, the UI kit, the contracts between the App shell, the workspace and the
// panels, the panels, the workspace, the App shell, and the entry that wires them. A panel never
// imports another panel: what two panels share goes through the workspace's contracts. No module
// imports itself back through others. The build runs this check (build.mjs), and so does
// `npm run check`; `node layers.mjs [src folder]` prints what breaks the rules.

import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/**
 * The layers, lowest first. A module may import a module of a lower layer, or one in its own
 * folder of its own layer. `files` places single modules, `folders` every module directly in the
 * folder; a folder not named here is in no layer, and its modules fail the check until placed.
 */
export const LAYERS = [
  { name: "core", folders: ["core"] },
  { name: "bridge", folders: ["bridge"] },
  { name: "kit", folders: ["kit"] },
  { name: "contracts", files: ["view/workspace/shell_contract.ts", "view/workspace/panel_contract.ts"] },
  { name: "panels", folders: ["view/terminal", "view/files", "view/editor", "view/details"] },
  { name: "workspace", folders: ["view/workspace"] },
  { name: "shell", folders: ["view/shell"] },
  { name: "entry", files: ["main.ts"] },
];

/** The layer's index in `layers` of a module (path relative to the source folder, with "/"), or -1. */
export function layerOf(module, layers = LAYERS) {
  const byFile = layers.findIndex((layer) => layer.files?.includes(module));
  if (byFile >= 0) return byFile;
  const folder = path.posix.dirname(module);
  return layers.findIndex((layer) => layer.folders?.includes(folder));
}

/**
 * What breaks the rules in an import graph: a Map from each module to the modules it imports
 * (relative paths with "/"; an import that names no module is given as `null`). Returns one
 * message for each bad import, each module in no layer, and each circle.
 */
export function importProblems(graph, layers = LAYERS) {
  const problems = [];
  for (const [module, imports] of graph) {
    const from = layerOf(module, layers);
    if (from < 0) {
      problems.push(`${module} is in no layer: name its folder in LAYERS (frontend/layers.mjs)`);
      continue;
    }
    for (const target of imports) {
      if (target === null) {
        problems.push(`${module} imports a module that is not there`);
        continue;
      }
      const to = layerOf(target, layers);
      const sameFolder = path.posix.dirname(module) === path.posix.dirname(target);
      if (to > from) {
        problems.push(`${module} (${layers[from].name}) imports ${target} (${layers[to].name}), a higher layer`);
      } else if (to === from && !sameFolder) {
        problems.push(
          `${module} imports ${target}, another folder of the ${layers[from].name}: share through the workspace's contracts`,
        );
      }
    }
  }
  for (const circle of importCircles(graph)) {
    problems.push(`import circle: ${circle.join(" → ")}`);
  }
  return problems;
}

/** Each circle of the graph, as the path from its first module (by name) back to it. */
export function importCircles(graph) {
  const circles = [];
  for (const members of stronglyConnected(graph)) {
    const start = [...members].sort()[0];
    const loop = pathBack(graph, start, members);
    if (loop !== null) circles.push(loop);
  }
  return circles.sort((a, b) => a[0].localeCompare(b[0]));
}

// Tarjan's algorithm, without recursion so that a long chain cannot overflow the stack.
function stronglyConnected(graph) {
  const index = new Map();
  const low = new Map();
  const onStack = new Set();
  const stack = [];
  const components = [];
  let counter = 0;
  const next = (module) => (graph.get(module) ?? []).filter((target) => target !== null && graph.has(target));
  for (const root of graph.keys()) {
    if (index.has(root)) continue;
    const work = [{ module: root, targets: next(root), at: 0 }];
    index.set(root, counter);
    low.set(root, counter++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const frame = work[work.length - 1];
      if (frame.at < frame.targets.length) {
        const target = frame.targets[frame.at++];
        if (!index.has(target)) {
          index.set(target, counter);
          low.set(target, counter++);
          stack.push(target);
          onStack.add(target);
          work.push({ module: target, targets: next(target), at: 0 });
        } else if (onStack.has(target)) {
          low.set(frame.module, Math.min(low.get(frame.module), index.get(target)));
        }
        continue;
      }
      work.pop();
      const parent = work[work.length - 1];
      if (parent !== undefined) low.set(parent.module, Math.min(low.get(parent.module), low.get(frame.module)));
      if (low.get(frame.module) === index.get(frame.module)) {
        const members = new Set();
        let member;
        do {
          member = stack.pop();
          onStack.delete(member);
          members.add(member);
        } while (member !== frame.module);
        components.push(members);
      }
    }
  }
  return components;
}

// The shortest path from `start` back to itself inside `members`; null when there is none (a
// module alone that does not import itself).
function pathBack(graph, start, members) {
  const cameFrom = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const module = queue.shift();
    for (const target of graph.get(module) ?? []) {
      if (target === start) {
        const loop = [start];
        for (let step = module; step !== start; step = cameFrom.get(step)) loop.splice(1, 0, step);
        return [...loop, start];
      }
      if (target !== null && members.has(target) && !cameFrom.has(target)) {
        cameFrom.set(target, module);
        queue.push(target);
      }
    }
  }
  return null;
}

// The .ts modules below a folder, as paths relative to the source folder with "/".
async function modulesBelow(srcDir, folder) {
  const modules = [];
  for (const entry of await readdir(path.join(srcDir, folder), { withFileTypes: true })) {
    const relative = folder === "" ? entry.name : `${folder}/${entry.name}`;
    if (entry.isDirectory()) {
      modules.push(...(await modulesBelow(srcDir, relative)));
    } else if (entry.isFile() && entry.name.endsWith(".ts") && !entry.name.endsWith(".d.ts")) {
      modules.push(relative);
    }
  }
  return modules;
}

/** The import graph of every .ts module below `srcDir` (type-only and dynamic imports count). */
export async function readImportGraph(srcDir) {
  const modules = (await modulesBelow(srcDir, "")).sort();
  const known = new Set(modules);
  const graph = new Map();
  for (const module of modules) {
    const text = await readFile(path.join(srcDir, module), "utf8");
    const { importedFiles } = ts.preProcessFile(text, true, true);
    const targets = new Set();
    for (const { fileName } of importedFiles) {
      // Packages, and data files such as the rules shared with the back end, are outside the layers.
      if (!fileName.startsWith(".") || ![".ts", ""].includes(path.posix.extname(fileName))) continue;
      const base = path.posix.normalize(path.posix.join(path.posix.dirname(module), fileName));
      const target = [base, `${base}.ts`, `${base}/index.ts`].find((candidate) => known.has(candidate)) ?? null;
      targets.add(target);
    }
    graph.set(module, [...targets]);
  }
  return graph;
}

/** Throws with every problem of the source folder's imports. */
export async function checkLayers(srcDir) {
  const problems = importProblems(await readImportGraph(srcDir));
  if (problems.length > 0) {
    throw new Error(`The page's imports break its layers:\n  ${problems.join("\n  ")}`);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const srcDir = process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), "src");
  try {
    await checkLayers(srcDir);
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
