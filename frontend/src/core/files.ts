// Pure rules about the files of a Workfolder: relative paths, names the user types, links,
// the Exclude List, indentation, sizes and the Quick Filter's tree. Nothing here touches the
// DOM or the back end, and nothing throws on the inputs the functions are documented for.
//
// Relative paths use "/" between segments and "" for the Workfolder's own folder. Where paths
// are compared, the platform decides whether letter case counts (platform.ts).

import linkRules from "../../../src/files/link_rules.json" with { type: "json" };
import { pathKey, pathRules, type PathRules } from "./platform";
import type { SearchMatch } from "./protocol";

/** The longest file or folder name, in code points. */
export const MAX_NAME_LENGTH = 255;

/** Whether a stored or received path is a usable relative path: "" or non-empty segments that are neither "." nor "..". */
export function isRelativePath(path: string, rules: PathRules = pathRules): boolean {
  if (path === "") return true;
  if (path.startsWith("/")) return false;
  if (rules.refused.some((character) => path.includes(character))) return false;
  return path.split("/").every((segment) => segment !== "" && segment !== "." && segment !== "..");
}

/** The path of the item called name inside the folder at parent. */
export function joinPath(parent: string, name: string): string {
  return parent === "" ? name : `${parent}/${name}`;
}

/** The path of the folder that holds the item ("" for an item in the Workfolder's folder). */
export function parentPath(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** The item's own name: the last segment of its path. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Whether the path is the folder itself or lies anywhere below it ("" holds everything). */
export function isSameOrInside(path: string, folder: string, rules: PathRules = pathRules): boolean {
  if (folder === "") return true;
  const item = pathKey(path, rules);
  const container = pathKey(folder, rules);
  return item === container || item.startsWith(`${container}/`);
}

/** Where a path is after the item at oldPath was renamed or moved to newPath. */
export function remapPath(path: string, oldPath: string, newPath: string, rules: PathRules = pathRules): string {
  if (oldPath === "" || !isSameOrInside(path, oldPath, rules)) return path;
  // Counted in segments, not characters: lower-casing may change a text's length, never its slashes.
  const rest = path.split("/").slice(oldPath.split("/").length);
  return [newPath, ...rest].join("/");
}

/** The absolute path of an item in the platform's own form, from the Workfolder's display path. */
export function toNativePath(root: string, path: string, rules: PathRules = pathRules): string {
  if (path === "") return root;
  const separator = rules.separator;
  const joint = root.endsWith(separator) ? "" : separator;
  return root + joint + path.split("/").join(separator);
}

// Names Windows keeps for devices in every folder, whatever the extension. They are refused on
// every platform so that a Workfolder stays usable from Windows.
const RESERVED_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

// Characters Windows refuses in a name, besides the control characters.
const REFUSED_CHARACTERS = '\\/:*?"<>|';

/** The message that explains why a new file or folder name can't be used, or null when it can. */
export function nameError(name: string): string | null {
  if (name.trim() === "") return "The name can't be empty.";
  const points = Array.from(name);
  if (points.length > MAX_NAME_LENGTH) return `The name can have at most ${MAX_NAME_LENGTH} characters.`;
  for (const point of points) {
    if (point.codePointAt(0)! < 0x20) return "A name can't contain control characters.";
    if (REFUSED_CHARACTERS.includes(point)) return `A name can't contain "${point}".`;
  }
  if (name.endsWith(".") || name.endsWith(" ")) return "A name can't end with a dot or a space.";
  const dot = name.indexOf(".");
  const stem = (dot < 0 ? name : name.slice(0, dot)).trimEnd();
  if (RESERVED_NAME.test(stem)) return `"${stem}" is reserved by Windows.`;
  return null;
}

/** A range of text, from start up to (not including) end, in 16-bit text units. */
export interface TextRange {
  start: number;
  end: number;
}

/** What an inline rename selects at first: a file's name without its extension, else the whole name. */
export function renameSelection(name: string, isFolder: boolean): TextRange {
  const dot = name.lastIndexOf(".");
  return { start: 0, end: !isFolder && dot > 0 ? dot : name.length };
}

const KIB = 1024;

/** A file size for people: "1023 bytes", "1.5 KB", "1.0 MB", "2.0 GB". */
export function formatSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} bytes`;
  if (bytes < KIB ** 2) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < KIB ** 3) return `${(bytes / KIB ** 2).toFixed(1)} MB`;
  return `${(bytes / KIB ** 3).toFixed(1)} GB`;
}

// The allowed beginnings per link field come from the back end's own data file, so that the
// page never accepts a link that the back end would refuse to store or open.
const linkBeginnings: ReadonlyMap<string, readonly string[]> = new Map(Object.entries(linkRules));

// Longer links are refused: a link is a button in the Details Panel, not a store for data.
const MAX_LINK_BYTES = 2048;

// White space, the double quotation mark and control characters would split a link, or hide part
// of it, wherever it is shown or handed on.
const REFUSED_IN_LINK = /[\p{White_Space}"\u0000-\u001f\u007f-\u009f]/u;

// The length the back end measures: bytes of UTF-8 (a lone surrogate becomes a 3-byte U+FFFD).
function utf8Length(text: string): number {
  let bytes = 0;
  for (const point of text) {
    const code = point.codePointAt(0)!;
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return bytes;
}

/** The message that explains why a trimmed link can't be stored in the field, or null when it can ("" clears the link). */
export function linkError(field: string, value: string): string | null {
  if (value === "") return null;
  const beginnings = linkBeginnings.get(field);
  if (beginnings === undefined) return "Unknown link.";
  if (!beginnings.some((beginning) => value.length > beginning.length && value.startsWith(beginning))) {
    return `The link must start with ${beginnings.join(" or ")}.`;
  }
  if (utf8Length(value) > MAX_LINK_BYTES || REFUSED_IN_LINK.test(value)) {
    return "The link contains spaces or invalid characters.";
  }
  return null;
}

/** The Exclude List's patterns from its text: one per line, trimmed, without empty lines. */
export function parseExcludeList(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

// Enough lines to see a file's habit; a huge file is never read to its end.
const INDENT_SAMPLE_LINES = 2000;

const INDENT_WIDTHS = [2, 4, 8];

/** The indentation unit a text uses: "\t", or two, four or eight spaces (four when nothing tells). */
export function detectIndent(text: string): string {
  let tabLines = 0;
  let spaceLines = 0;
  let previous = 0;
  // Insertion order is the order in which the widths were first counted, which breaks ties.
  const widths = new Map<number, number>();
  let start = 0;
  for (let line = 0; line < INDENT_SAMPLE_LINES && start <= text.length; line++) {
    const newline = text.indexOf("\n", start);
    const end = newline < 0 ? text.length : newline;
    const content = text.slice(start, end);
    start = newline < 0 ? text.length + 1 : newline + 1;
    if (content.trim() === "") continue;
    if (content.startsWith("\t")) {
      tabLines++;
      continue;
    }
    const indent = content.length - content.trimStart().length;
    if (indent > 0) spaceLines++;
    const step = Math.abs(indent - previous);
    if (INDENT_WIDTHS.includes(step)) widths.set(step, (widths.get(step) ?? 0) + 1);
    previous = indent;
  }
  if (tabLines > spaceLines) return "\t";
  let best = 4;
  let bestCount = 0;
  for (const [width, count] of widths) {
    if (count > bestCount) {
      best = width;
      bestCount = count;
    }
  }
  return " ".repeat(best);
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/** Orders names as people read them: digit runs by value, case and accents ignored ("a2" before "a10", "a" equal to "A"). */
export function naturalCompare(a: string, b: string): number {
  return collator.compare(a, b);
}

/** One row of the Quick Filter's result tree. */
export interface FilterRow {
  path: string;
  name: string;
  dir: boolean;
  /** 0 for an item in the Workfolder's folder. */
  depth: number;
  dimmed: boolean;
}

interface FilterNode {
  path: string;
  name: string;
  dir: boolean;
  dimmed: boolean;
  children: Map<string, FilterNode>;
}

/** The rows of the Quick Filter's tree: every match with the folders that lead to it, folders first, then in natural order. */
export function filterTree(matches: readonly SearchMatch[], rules: PathRules = pathRules): FilterRow[] {
  const root: FilterNode = { path: "", name: "", dir: true, dimmed: false, children: new Map() };
  for (const match of matches) {
    // A path the back end would refuse could only give a row that opens nothing.
    if (match.path === "" || !isRelativePath(match.path, rules)) continue;
    const segments = match.path.split("/");
    let node = root;
    segments.forEach((segment, index) => {
      const last = index === segments.length - 1;
      const key = pathKey(segment, rules);
      let child = node.children.get(key);
      if (child === undefined) {
        child = {
          path: segments.slice(0, index + 1).join("/"),
          name: segment,
          dir: !last || match.dir,
          dimmed: false,
          children: new Map(),
        };
        node.children.set(key, child);
      } else if (!last) {
        child.dir = true;
      }
      if (last) {
        child.dimmed = match.dimmed;
        child.dir ||= match.dir;
      }
      node = child;
    });
  }
  const rows: FilterRow[] = [];
  const flatten = (node: FilterNode, depth: number): void => {
    const children = [...node.children.values()].sort(
      (a, b) =>
        Number(b.dir) - Number(a.dir) ||
        naturalCompare(a.name, b.name) ||
        // Names that read alike (where case counts, "a" and "A") still keep one order.
        (a.name < b.name ? -1 : a.name > b.name ? 1 : 0),
    );
    for (const child of children) {
      rows.push({ path: child.path, name: child.name, dir: child.dir, depth, dimmed: child.dimmed });
      flatten(child, depth + 1);
    }
  };
  flatten(root, 0);
  return rows;
}
