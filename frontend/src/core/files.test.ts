import { describe, expect, it } from "vitest";
import linkCases from "../../../tests/files/link_cases.json" with { type: "json" };
import {
  baseName,
  detectIndent,
  filterTree,
  formatSize,
  isRelativePath,
  isSameOrInside,
  joinPath,
  linkError,
  nameError,
  naturalCompare,
  parentPath,
  parseExcludeList,
  remapPath,
  renameSelection,
  toNativePath,
  type FilterRow,
} from "./files";
import { PLATFORM, pathKey, pathRules, pathRulesFor } from "./platform";
import type { SearchMatch } from "./protocol";

const linux = pathRulesFor("linux");
const windows = pathRulesFor("windows");

describe("the platform", () => {
  it("comes from the build constant, and the rules used by default are that platform's", () => {
    expect(["linux", "windows"]).toContain(PLATFORM);
    expect(pathRules).toBe(pathRulesFor(PLATFORM));
  });

  it.each([
    ["linux", linux, "Src/A.txt", "Src/A.txt"],
    ["windows", windows, "Src/A.txt", "src/a.txt"],
  ])("on %s compares paths by the key", (_platform, rules, path, key) => {
    expect(pathKey(path, rules)).toBe(key);
  });
});

describe("isRelativePath", () => {
  // [path, on Linux, on Windows]
  it.each([
    ["", true, true],
    ["a", true, true],
    ["src/app/main.ts", true, true],
    ["a b/c d.txt", true, true],
    ["..a/b..", true, true],
    ["/a", false, false],
    ["/", false, false],
    ["a/", false, false],
    ["a//b", false, false],
    ["./a", false, false],
    ["a/.", false, false],
    ["../x", false, false],
    ["a/../b", false, false],
    ["..", false, false],
    // Ordinary characters in Linux names, separators or drive and stream markers on Windows.
    ["C:/x", true, false],
    ["a:b", true, false],
    ["a\\b", true, false],
    ["\\a", true, false],
  ])("%j: Linux %s, Windows %s", (path, onLinux, onWindows) => {
    expect(isRelativePath(path, linux)).toBe(onLinux);
    expect(isRelativePath(path, windows)).toBe(onWindows);
  });
});

describe("joinPath, parentPath and baseName", () => {
  it.each([
    ["", "a.txt", "a.txt"],
    ["src", "a.txt", "src/a.txt"],
    ["src/app", "b", "src/app/b"],
  ])("joinPath(%j, %j) is %j", (parent, name, joined) => {
    expect(joinPath(parent, name)).toBe(joined);
  });

  it.each([
    ["", "", ""],
    ["a.txt", "", "a.txt"],
    ["src/a.txt", "src", "a.txt"],
    ["src/app/b", "src/app", "b"],
    ["a\\b", "", "a\\b"],
  ])("%j has the parent %j and the name %j", (path, parent, name) => {
    expect(parentPath(path)).toBe(parent);
    expect(baseName(path)).toBe(name);
  });
});

describe("isSameOrInside", () => {
  // [path, folder, on Linux, on Windows]
  it.each([
    ["anything", "", true, true],
    ["", "", true, true],
    ["src", "src", true, true],
    ["src/a.txt", "src", true, true],
    ["src/app/b", "src", true, true],
    ["srcx/a.txt", "src", false, false],
    ["src", "src/app", false, false],
    ["", "src", false, false],
    ["lib/src", "src", false, false],
    // Where case counts, SRC is another folder than src.
    ["SRC/a.txt", "src", false, true],
    ["Src", "src", false, true],
  ])("%j in %j: Linux %s, Windows %s", (path, folder, onLinux, onWindows) => {
    expect(isSameOrInside(path, folder, linux)).toBe(onLinux);
    expect(isSameOrInside(path, folder, windows)).toBe(onWindows);
  });
});

describe("remapPath", () => {
  // [path, old path, new path, on Linux, on Windows]
  it.each([
    ["src/a.txt", "", "x", "src/a.txt", "src/a.txt"],
    ["src", "src", "lib", "lib", "lib"],
    ["src/a.txt", "src", "lib", "lib/a.txt", "lib/a.txt"],
    ["src/app/b", "src/app", "core", "core/b", "core/b"],
    ["src/a.txt", "src/a.txt", "src/b.txt", "src/b.txt", "src/b.txt"],
    ["srcx/a.txt", "src", "lib", "srcx/a.txt", "srcx/a.txt"],
    ["other", "src", "lib", "other", "other"],
    // A move to the Workfolder's top: the rest keeps its own spelling.
    ["a/b/C.txt", "a/b", "b", "b/C.txt", "b/C.txt"],
    // A rename of src must not carry the separate folder SRC with it where case counts.
    ["SRC/a.txt", "src", "lib", "SRC/a.txt", "lib/a.txt"],
    ["Notes.md", "notes.md", "todo.md", "Notes.md", "todo.md"],
    // Lower-casing İ gives two characters: the rest is still cut at the right place.
    ["\u0130x/Rest.txt", "i\u0307x", "y", "\u0130x/Rest.txt", "y/Rest.txt"],
  ])("%j after %j -> %j: Linux %j, Windows %j", (path, oldPath, newPath, onLinux, onWindows) => {
    expect(remapPath(path, oldPath, newPath, linux)).toBe(onLinux);
    expect(remapPath(path, oldPath, newPath, windows)).toBe(onWindows);
  });
});

describe("toNativePath", () => {
  // [root, path, on Linux, on Windows]
  it.each([
    ["/home/u/work", "", "/home/u/work", "/home/u/work"],
    ["/home/u/work", "src/a.txt", "/home/u/work/src/a.txt", "/home/u/work\\src\\a.txt"],
    ["/", "etc/hosts", "/etc/hosts", "/\\etc\\hosts"],
    ["C:\\Work", "src/a.txt", "C:\\Work/src/a.txt", "C:\\Work\\src\\a.txt"],
    ["D:\\", "a.txt", "D:\\/a.txt", "D:\\a.txt"],
    ["/home/u/work", "a\\b", "/home/u/work/a\\b", "/home/u/work\\a\\b"],
  ])("%j + %j: Linux %j, Windows %j", (root, path, onLinux, onWindows) => {
    expect(toNativePath(root, path, linux)).toBe(onLinux);
    expect(toNativePath(root, path, windows)).toBe(onWindows);
  });
});

describe("nameError", () => {
  it.each([
    ["notes.txt", null],
    ["a", null],
    [" leading blank", null],
    [".gitignore", null],
    ["..a", null],
    ["console.log", null],
    ["com10", null],
    ["lpt0.txt", null],
    ["CONx", null],
    ["ünïcödé 名前", null],
    ["x".repeat(255), null],
    ["😀".repeat(255), null],
    ["", "The name can't be empty."],
    ["   ", "The name can't be empty."],
    ["\t\n", "The name can't be empty."],
    ["x".repeat(256), "The name can have at most 255 characters."],
    ["😀".repeat(256), "The name can have at most 255 characters."],
    ["a:b", 'A name can\'t contain ":".'],
    ["a\\b", 'A name can\'t contain "\\".'],
    ["a/b", 'A name can\'t contain "/".'],
    ["a*", 'A name can\'t contain "*".'],
    ["a?", 'A name can\'t contain "?".'],
    ['a"b', 'A name can\'t contain """.'],
    ["<a", 'A name can\'t contain "<".'],
    ["a>", 'A name can\'t contain ">".'],
    ["a|b", 'A name can\'t contain "|".'],
    // The first offending character from the left decides.
    ["a|b:c", 'A name can\'t contain "|".'],
    ["a\u0001b:c", "A name can't contain control characters."],
    ["a:b\u0001c", 'A name can\'t contain ":".'],
    ["a\u0000", "A name can't contain control characters."],
    ["a\u001fb", "A name can't contain control characters."],
    ["a\u007fb", null],
    ["x.", "A name can't end with a dot or a space."],
    ["x ", "A name can't end with a dot or a space."],
    ["x..", "A name can't end with a dot or a space."],
    // Bad characters are named before a bad ending.
    ["a:.", 'A name can\'t contain ":".'],
    ["CON", '"CON" is reserved by Windows.'],
    ["CON.txt", '"CON" is reserved by Windows.'],
    ["con.tar.gz", '"con" is reserved by Windows.'],
    ["lpt1 .log", '"lpt1" is reserved by Windows.'],
    ["Nul", '"Nul" is reserved by Windows.'],
    ["prn.x", '"prn" is reserved by Windows.'],
    ["aux", '"aux" is reserved by Windows.'],
    ["Com9", '"Com9" is reserved by Windows.'],
    ["LPT9.md", '"LPT9" is reserved by Windows.'],
  ])("%j gives %j", (name, message) => {
    expect(nameError(name)).toBe(message);
  });
});

describe("renameSelection", () => {
  it.each([
    ["notes.txt", false, 0, 5],
    ["archive.tar.gz", false, 0, 11],
    ["README", false, 0, 6],
    [".gitignore", false, 0, 10],
    ["a.", false, 0, 1],
    ["", false, 0, 0],
    ["src.old", true, 0, 7],
    ["src", true, 0, 3],
  ])("%j (folder: %s) selects %i to %i", (name, isFolder, start, end) => {
    expect(renameSelection(name, isFolder)).toEqual({ start, end });
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 bytes"],
    [1, "1 bytes"],
    [1023, "1023 bytes"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.0 MB"],
    [5.25 * 1024 ** 2, "5.3 MB"],
    [1024 ** 3, "1.0 GB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes are shown as %j", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe("linkError", () => {
  // The same table the back end's own link check runs, so the page and the back end agree.
  it.each(linkCases.cases.map((c) => [c.case, c.field, c.link, c.error] as const))(
    "%s",
    (_case, field, link, error) => {
      expect(linkError(field, link)).toBe(error);
    },
  );

  it.each([
    ["toString", "https://github.com/a"],
    ["__proto__", "https://github.com/a"],
    ["constructor", "https://github.com/a"],
  ])("a field name that only an object's prototype knows (%s) is unknown", (field, link) => {
    expect(linkError(field, link)).toBe("Unknown link.");
  });

  it.each([
    ["a character outside the basic plane", "https://github.com/owner/😀", null],
    ["2047 bytes in four-byte characters", `https://github.com/${"😀".repeat(507)}`, null],
    ["2051 bytes in four-byte characters", `https://github.com/${"😀".repeat(508)}`, "The link contains spaces or invalid characters."],
    ["a byte-order mark is not white space", "https://github.com/a\ufeffb", null],
  ])("%s", (_case, link, error) => {
    expect(linkError("repo", link)).toBe(error);
  });
});

describe("parseExcludeList", () => {
  it.each([
    ["", []],
    ["\n\r\n  \n", []],
    ["node_modules", ["node_modules"]],
    ["node_modules\ndist\n", ["node_modules", "dist"]],
    ["  *.log  \r\n\r\n\ttarget\t\r\n", ["*.log", "target"]],
    ["a b\nc", ["a b", "c"]],
    ["a\rb", ["a\rb"]],
  ])("%j gives %j", (text, patterns) => {
    expect(parseExcludeList(text)).toEqual(patterns);
  });
});

describe("detectIndent", () => {
  it.each([
    ["no text", "", "    "],
    ["no indentation", "a\nb\nc\n", "    "],
    ["indents 0, 2, 4, 2", "a\n  b\n    c\n  d\n", "  "],
    ["indents 0, 4, 8, 4", "a\n    b\n        c\n    d\n", "    "],
    ["indents 0, 8", "a\n        b\n", " ".repeat(8)],
    ["more tab lines than space lines", "a\n\tb\n\tc\n  d\n", "\t"],
    ["as many tab lines as space lines", "a\n\tb\n  c\n", "  "],
    ["a width of 3 counts for nothing", "a\n   b\n      c\n", "    "],
    ["blank lines keep the previous indent", "a\n      b\n\n   \n        c\n", "  "],
    ["tab lines keep the previous indent", "a\n      b\n\tc\n        d\n", "  "],
    ["a tie goes to the width counted first", "a\n        b\n      c\n", " ".repeat(8)],
    ["the other order of the tie", "a\n  b\n          c\n", "  "],
    ["the most counted width wins", "a\n    b\na\n  b\na\n  b\n", "  "],
    ["Windows line ends", "a\r\n  b\r\n    c\r\n  d\r\n", "  "],
  ])("%s", (_case, text, unit) => {
    expect(detectIndent(text)).toBe(unit);
  });

  // Unindented lines, then many tab-indented ones: only a tab line among the first 2,000 counts.
  it.each([
    [1999, "\t"],
    [2000, "    "],
  ])("after %i plain lines reads no further than line 2,000", (plain, unit) => {
    const text = "a\n".repeat(plain) + "\tx\n".repeat(5000);
    expect(detectIndent(text)).toBe(unit);
  });
});

describe("naturalCompare", () => {
  it.each([
    ["file2", "file10", -1],
    ["file10", "file2", 1],
    ["a", "A", 0],
    ["e", "é", 0],
    ["a", "b", -1],
    ["B", "a", 1],
    ["x9.txt", "x10.txt", -1],
    ["", "a", -1],
  ])("%j against %j", (a, b, sign) => {
    expect(Math.sign(naturalCompare(a, b))).toBe(sign);
  });
});

describe("filterTree", () => {
  const match = (path: string, dir = false, dimmed = false): SearchMatch => ({ path, dir, dimmed });
  const row = (path: string, name: string, dir: boolean, depth: number, dimmed = false): FilterRow => ({
    path,
    name,
    dir,
    depth,
    dimmed,
  });

  it.each<[string, SearchMatch[], FilterRow[]]>([
    ["no matches", [], []],
    [
      "a file and a folder in one folder",
      [match("src/b.txt"), match("src/A", true)],
      [row("src", "src", true, 0), row("src/A", "A", true, 1), row("src/b.txt", "b.txt", false, 1)],
    ],
    [
      "folders first, then in natural order",
      [match("f10.txt"), match("f2.txt"), match("z", true), match("a.txt")],
      [row("z", "z", true, 0), row("a.txt", "a.txt", false, 0), row("f2.txt", "f2.txt", false, 0), row("f10.txt", "f10.txt", false, 0)],
    ],
    [
      "a dimmed match leaves its ancestors undimmed",
      [match(".cache/x/y.bin", false, true)],
      [row(".cache", ".cache", true, 0), row(".cache/x", "x", true, 1), row(".cache/x/y.bin", "y.bin", false, 2, true)],
    ],
    [
      "a folder found after one of its contents takes its own dimming",
      [match(".git/config"), match(".git", true, true)],
      [row(".git", ".git", true, 0, true), row(".git/config", "config", false, 1)],
    ],
    [
      "a folder match seen again as an ancestor keeps its dimming",
      [match(".git", true, true), match(".git/config")],
      [row(".git", ".git", true, 0, true), row(".git/config", "config", false, 1)],
    ],
    [
      "paths the back end would refuse give no rows",
      [match(""), match("/abs"), match("a//b"), match("../up"), match("ok")],
      [row("ok", "ok", false, 0)],
    ],
  ])("%s", (_case, matches, rows) => {
    expect(filterTree(matches)).toEqual(rows);
  });

  // Where case counts, Docs and docs are two folders; where it doesn't, one folder named as first seen
  // (each row keeps the path its own match gave, which names the same item there).
  const caseMatches = [match("Docs/a.md"), match("docs/b.md"), match("docs", true)];
  it.each<[string, typeof linux, FilterRow[]]>([
    [
      "linux",
      linux,
      [row("Docs", "Docs", true, 0), row("Docs/a.md", "a.md", false, 1), row("docs", "docs", true, 0), row("docs/b.md", "b.md", false, 1)],
    ],
    [
      "windows",
      windows,
      [row("Docs", "Docs", true, 0), row("Docs/a.md", "a.md", false, 1), row("docs/b.md", "b.md", false, 1)],
    ],
  ])("paths that differ only in case on %s", (_platform, rules, rows) => {
    expect(filterTree(caseMatches, rules)).toEqual(rows);
  });
});
