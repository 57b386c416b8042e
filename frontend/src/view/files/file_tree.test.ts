import { describe, expect, it } from "vitest";
import { pathRulesFor, type PathRules } from "../../core/platform";
import type { FsEntry } from "../../core/protocol";
import {
  filterRows,
  firstLoadLevels,
  PLACEHOLDER_PATH,
  selectionOf,
  statusText,
  treeRows,
  vanishedFolders,
  renamedExpanded,
  visibleRange,
  type Listings,
  type Row,
} from "./file_tree";

const folder = (name: string): FsEntry => ({ name, dir: true, dimmed: false, link: false });
const file = (name: string): FsEntry => ({ name, dir: false, dimmed: false, link: false });

const listings: Listings = new Map([
  ["", [folder("a"), folder("b"), file("z.txt")]],
  ["a", [folder("c"), file("a1.txt")]],
  ["a/c", [file("deep.txt")]],
  ["b", [file("b1.txt")]],
]);

const linux = pathRulesFor("linux");
const windows = pathRulesFor("windows");

const shown = (rows: Row[]): string[] => rows.map((row) => `${row.depth}:${row.path}`);

describe("tree rows", () => {
  it("lists expanded and listed folders depth first, in listing order", () => {
    expect(shown(treeRows(listings, new Set(["a", "a/c"]), null))).toEqual([
      "0:a",
      "1:a/c",
      "2:a/c/deep.txt",
      "1:a/a1.txt",
      "0:b",
      "0:z.txt",
    ]);
  });

  it("keeps a listed folder's rows hidden while it is collapsed, and an expanded folder without listing empty", () => {
    expect(shown(treeRows(listings, new Set(["a/c", "z.txt"]), null))).toEqual(["0:a", "0:b", "0:z.txt"]);
  });

  it("puts the placeholder first in the folder an item is created in, a folder's as a folder", () => {
    const rows = treeRows(listings, new Set(["b"]), { parent: "b", dir: false });
    expect(shown(rows)).toEqual(["0:a", "0:b", `1:${PLACEHOLDER_PATH}`, "1:b/b1.txt", "0:z.txt"]);
    expect(rows[2]).toMatchObject({ isNew: true, dir: false });
    const folderRows = treeRows(new Map([["", []]]), new Set(), { parent: "", dir: true });
    expect(shown(folderRows)).toEqual([`0:${PLACEHOLDER_PATH}`]);
    expect(folderRows[0]).toMatchObject({ isNew: true, dir: true });
  });

  it("has no rows before the root is listed", () => {
    expect(treeRows(new Map(), new Set(), { parent: "", dir: false })).toEqual([]);
  });

  it("makes the filter's result tree with the folders that lead to each match, never as links", () => {
    const rows = filterRows([{ path: "x/y/read.me", dir: false, dimmed: true }]);
    expect(rows.map((row) => [row.path, row.depth, row.dir, row.link, row.dimmed])).toEqual([
      ["x", 0, true, false, false],
      ["x/y", 1, true, false, false],
      ["x/y/read.me", 2, false, false, true],
    ]);
  });
});

describe("status line", () => {
  const base = {
    rootError: null,
    filterQuery: "",
    filterDone: false,
    rowCount: 0,
    loadedOnce: true,
    rootEmpty: false,
    creating: false,
  };
  it.each([
    [{ rootError: "Access is denied.", filterQuery: "x" }, "Access is denied."],
    [{ filterQuery: "x", filterDone: true }, "No matches."],
    [{ filterQuery: "x" }, "Searching…"],
    [{ filterQuery: "x", rowCount: 3 }, "Searching…"],
    [{ filterQuery: "x", rowCount: 3, filterDone: true }, ""],
    [{ rootEmpty: true }, "This folder is empty."],
    [{ rootEmpty: true, creating: true }, ""],
    [{ rootEmpty: true, loadedOnce: false }, ""],
    [{ rowCount: 4 }, ""],
  ])("%o says %j", (facts, text) => {
    expect(statusText({ ...base, ...facts })).toBe(text);
  });
});

describe("visible range", () => {
  it.each([
    // scrollTop, height, rows -> start, end
    [0, 280, 10_000, 0, 18],
    [28 * 100, 280, 10_000, 92, 118],
    [0, 0, 10_000, 0, 30],
    [0, 280, 5, 0, 5],
    [28 * 9_995, 280, 10_000, 9_987, 10_000],
  ])("at %i with %i px over %i rows draws %i to %i", (top, height, count, start, end) => {
    expect(visibleRange(top, height, count)).toEqual({ start, end });
  });
});

describe("selection", () => {
  const rows = treeRows(listings, new Set(["a", "a/c"]), null);
  // Rows as the Quick Filter or a tree would give them: names that begin like a folder's name
  // are not inside it, and the depth of a selected folder does not matter.
  const deep = ["a", "a/c", "a/c/d", "a/c/d/e.txt", "ab", "ab/x.txt", "a.txt", "B", "B/y.txt"].map(
    (path): Row => ({ path, name: path, dir: !path.endsWith(".txt"), depth: path.split("/").length - 1, dimmed: false, link: false }),
  );
  const placeholder: Row = { path: PLACEHOLDER_PATH, name: "", dir: false, depth: 0, dimmed: false, link: false, isNew: true };
  const cases: [string, readonly Row[], string[], PathRules, string[]][] = [
    ["a folder and items inside it", rows, ["z.txt", "a/c/deep.txt", "a"], linux, ["a", "z.txt"]],
    ["paths without a row", rows, ["z.txt", "gone.txt", "a/a1.txt"], linux, ["a/a1.txt", "z.txt"]],
    ["an item two levels below a selected folder", deep, ["a/c/d/e.txt", "a"], linux, ["a"]],
    ["an item below an unselected folder inside a selected one", deep, ["a", "a/c/d", "ab/x.txt"], linux, ["a", "ab/x.txt"]],
    ["names that begin like a selected folder's", deep, ["a", "ab", "a.txt"], linux, ["a", "ab", "a.txt"]],
    ["the deepest items alone", deep, ["a/c/d/e.txt", "ab/x.txt"], linux, ["a/c/d/e.txt", "ab/x.txt"]],
    ["the placeholder", [placeholder, ...deep], [PLACEHOLDER_PATH, "B"], linux, ["B"]],
    ["a folder another letter case names, where case counts", deep, ["b", "B/y.txt"], linux, ["B/y.txt"]],
    ["a folder another letter case names, where it does not", [...deep, { ...deep[0]!, path: "b", name: "b" }], ["b", "B/y.txt"], windows, ["b"]],
    ["nothing", deep, [], linux, []],
  ];
  it.each(cases)("gives the selected paths in row order without those inside another selected folder: %s", (_, shownRows, selected, rules, expected) => {
    expect(selectionOf(shownRows, new Set(selected), rules)).toEqual(expected);
  });
});

describe("folder bookkeeping", () => {
  it("loads stored expanded folders a level at a time, parents first", () => {
    expect(firstLoadLevels(["a/b/c", "x", "a/b", "a", "x/y"])).toEqual([["x", "a"], ["a/b", "x/y"], ["a/b/c"]]);
    expect(firstLoadLevels([])).toEqual([]);
  });

  it("finds the sub-folders a new listing no longer has, with letter case counting", () => {
    expect(vanishedFolders("a", [folder("Keep"), folder("gone"), file("f")], [folder("Keep"), file("gone")])).toEqual([
      "a/gone",
    ]);
    expect(vanishedFolders("", [folder("Docs")], [folder("docs")])).toEqual(["Docs"]);
  });

  it("moves expanded folders at or inside a renamed folder under its new name, in place", () => {
    expect(renamedExpanded(["x", "a", "a/b", "ab"], "a", "q")).toEqual(["x", "q", "q/b", "ab"]);
  });
});
