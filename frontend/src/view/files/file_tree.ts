// The File Panel's rows as pure functions of what it holds: the cached folder listings, the
// expanded folders, the Quick Filter's matches and the selection. Nothing here touches the DOM or
// the back end, so the rules can be checked with plain records.

import { filterTree, parentPath, remapPath } from "../../core/files";
import { pathKey, pathRules, type PathRules } from "../../core/platform";
import type { FsEntry, SearchMatch } from "../../core/protocol";

/** Height of one row, in px (also the style sheet's `--row`). */
export const ROW_HEIGHT = 28;
/** Rows drawn above and below the visible ones, so a short scroll shows no gap. */
export const OVERSCAN_ROWS = 8;
/** Indent of the top level and per depth level, in px. */
export const INDENT_BASE_PX = 6;
export const INDENT_STEP_PX = 16;
// The scroller's assumed height before it has been laid out.
const FALLBACK_HEIGHT_PX = 600;

/** The placeholder row's path: no item can have a NUL in its name. */
export const PLACEHOLDER_PATH = "\u0000new";

/** One row of the tree or of the Quick Filter's result tree. */
export interface Row {
  path: string;
  name: string;
  dir: boolean;
  /** 0 for items in the Workfolder's folder. */
  depth: number;
  dimmed: boolean;
  link: boolean;
  /** Only on the placeholder of an item being created. */
  isNew?: true;
}

/** Folder path -> its listing, as the back end gave it ("" is the Workfolder's folder). */
export type Listings = Map<string, FsEntry[]>;

/** An item being created: the folder it goes into, and whether it is a folder. */
export interface Creating {
  parent: string;
  dir: boolean;
}

/** The tree's rows, depth first: the placeholder first in the folder it is created in, then each entry in listing order, followed by its rows when it is expanded and listed. */
export function treeRows(listings: Listings, expanded: ReadonlySet<string>, creating: Creating | null): Row[] {
  const rows: Row[] = [];
  const addFolder = (folder: string, depth: number): void => {
    if (creating?.parent === folder) {
      rows.push({ path: PLACEHOLDER_PATH, name: "", dir: creating.dir, depth, dimmed: false, link: false, isNew: true });
    }
    for (const entry of listings.get(folder) ?? []) {
      const path = folder === "" ? entry.name : `${folder}/${entry.name}`;
      rows.push({ path, name: entry.name, dir: entry.dir, depth, dimmed: entry.dimmed, link: entry.link });
      if (entry.dir && expanded.has(path) && listings.has(path)) addFolder(path, depth + 1);
    }
  };
  if (listings.has("")) addFolder("", 0);
  return rows;
}

/** The Quick Filter's rows: every match with the folders that lead to it. */
export function filterRows(matches: readonly SearchMatch[]): Row[] {
  return filterTree(matches).map((row) => ({ ...row, link: false }));
}

/** What the status line says about the panel. */
export interface StatusFacts {
  rootError: string | null;
  filterQuery: string;
  filterDone: boolean;
  rowCount: number;
  loadedOnce: boolean;
  rootEmpty: boolean;
  creating: boolean;
}

/** The status line's text; "" hides it. */
export function statusText(facts: StatusFacts): string {
  if (facts.rootError !== null) return facts.rootError;
  if (facts.filterQuery !== "") {
    if (facts.rowCount === 0 && facts.filterDone) return "No matches.";
    return facts.filterDone ? "" : "Searching…";
  }
  if (facts.loadedOnce && facts.rootEmpty && !facts.creating) return "This folder is empty.";
  return "";
}

/** The rows to draw for a scroll offset and a scroller height: those in view and a margin on each side. */
export function visibleRange(scrollTop: number, height: number, rowCount: number): { start: number; end: number } {
  const h = height === 0 ? FALLBACK_HEIGHT_PX : height;
  const start = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN_ROWS);
  const end = Math.min(rowCount, Math.ceil((scrollTop + h) / ROW_HEIGHT) + OVERSCAN_ROWS);
  return { start, end: Math.max(start, end) };
}

/**
 * The selected paths in row order, without those that lie inside another selected path. Each
 * path looks up its own parent folders, so that the cost grows with the selection, not with its
 * square: a right click, a key or a drag start with thousands of rows selected must not stall.
 */
export function selectionOf(rows: readonly Row[], selected: ReadonlySet<string>, rules: PathRules = pathRules): string[] {
  const chosen = rows.filter((row) => !row.isNew && selected.has(row.path)).map((row) => row.path);
  const keys = new Set(chosen.map((path) => pathKey(path, rules)));
  const insideAnother = (path: string): boolean => {
    const key = pathKey(path, rules);
    for (let end = key.lastIndexOf("/"); end > 0; end = key.lastIndexOf("/", end - 1)) {
      if (keys.has(key.slice(0, end))) return true;
    }
    return false;
  };
  return chosen.filter((path) => !insideAnother(path));
}

/** The paths of the rows from one index to another, both included, without the placeholder. */
export function rangePaths(rows: readonly Row[], from: number, to: number): string[] {
  const [low, high] = from <= to ? [from, to] : [to, from];
  return rows.slice(low, high + 1).flatMap((row) => (row.isNew ? [] : [row.path]));
}

/** Stored expanded folders by depth, shallowest first: each level's parents are listed before it. */
export function firstLoadLevels(expanded: Iterable<string>): string[][] {
  const levels = new Map<number, string[]>();
  for (const path of expanded) {
    const depth = path.split("/").length;
    const level = levels.get(depth);
    if (level === undefined) {
      levels.set(depth, [path]);
    } else {
      level.push(path);
    }
  }
  return [...levels.entries()].sort(([a], [b]) => a - b).map(([, paths]) => paths);
}

/** The folders of an old listing that the new listing no longer has as folders (names compared as the platform does). */
export function vanishedFolders(folder: string, before: readonly FsEntry[], after: readonly FsEntry[]): string[] {
  const still = new Set(after.filter((entry) => entry.dir).map((entry) => pathKey(entry.name)));
  return before
    .filter((entry) => entry.dir && !still.has(pathKey(entry.name)))
    .map((entry) => (folder === "" ? entry.name : `${folder}/${entry.name}`));
}

/** The expanded folders after a folder was renamed: those at or inside the old path move under the new one, in the same order. */
export function renamedExpanded(expanded: Iterable<string>, oldPath: string, newPath: string): string[] {
  return [...expanded].map((path) => remapPath(path, oldPath, newPath));
}

/** The distinct parent folders of the paths, in first-seen order. */
export function parentFolders(paths: readonly string[]): string[] {
  return [...new Set(paths.map(parentPath))];
}
