import { describe, expect, it } from "vitest";
import {
  PALETTE,
  checkWorkfolderName,
  colorByName,
  defaultSession,
  defaultTabLayout,
  eventsAfter,
  moveBefore,
  sanitizeSession,
  terminalTabName,
} from "./model";
import { pathRulesFor } from "./platform";
import type { EditorEntry, SessionState, TabLayout, TerminalKind } from "./protocol";

const linux = pathRulesFor("linux");
const windows = pathRulesFor("windows");

const UUID_A = "0f8fad5b-d9cb-469f-a165-70867728950e";
const UUID_B = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";

describe("the palette", () => {
  it("holds the ten colours in menu order, each with a label and a colour per theme", () => {
    expect(PALETTE.map((entry) => [entry.name, entry.label, entry.light, entry.dark])).toEqual([
      ["red", "Red", "#C62828", "#FF6B6B"],
      ["amber", "Amber", "#A35F00", "#FFB74D"],
      ["yellow", "Yellow", "#7D6D00", "#FFE066"],
      ["green", "Green", "#2E7D32", "#69DB7C"],
      ["teal", "Teal", "#00796B", "#4DD4C0"],
      ["cyan", "Cyan", "#0071A8", "#4FC3F7"],
      ["blue", "Blue", "#1E50C8", "#7AA2FF"],
      ["violet", "Violet", "#6A3FC0", "#B197FC"],
      ["pink", "Pink", "#AD1457", "#F783AC"],
      ["slate", "Slate", "#5D6B78", "#A5B4C2"],
    ]);
  });

  it.each([
    ["teal", "Teal"],
    ["slate", "Slate"],
    ["Teal", null],
    ["", null],
    ["toString", null],
    [null, null],
  ])("colorByName(%j) finds %j", (name, label) => {
    expect(colorByName(name)?.label ?? null).toBe(label);
  });
});

describe("checkWorkfolderName", () => {
  const pair = "😀"; // one code point in two 16-bit units
  it.each([
    ["Work", { ok: true, value: "Work" }],
    ["  My project  ", { ok: true, value: "My project" }],
    ["\tTabs\n", { ok: true, value: "Tabs" }],
    ["a:b\\c", { ok: true, value: "a:b\\c" }],
    ["x".repeat(80), { ok: true, value: "x".repeat(80) }],
    [pair.repeat(80), { ok: true, value: pair.repeat(80) }],
    [` ${"x".repeat(80)} `, { ok: true, value: "x".repeat(80) }],
    ["", { ok: false, error: "The name can't be empty." }],
    ["   ", { ok: false, error: "The name can't be empty." }],
    ["\n\t", { ok: false, error: "The name can't be empty." }],
    ["x".repeat(81), { ok: false, error: "The name can have at most 80 characters." }],
    [pair.repeat(81), { ok: false, error: "The name can have at most 80 characters." }],
  ])("%j gives %j", (name, result) => {
    expect(checkWorkfolderName(name)).toEqual(result);
  });
});

describe("defaults", () => {
  it("a fresh session has no tabs, nothing active, a 220 px Sidebar and no layouts", () => {
    expect(defaultSession()).toEqual({ version: 1, openTabs: [], activeTab: null, sidebarWidth: 220, layouts: {} });
  });

  it("a fresh layout shows the file list at 300 px with the terminal at its automatic height", () => {
    expect(defaultTabLayout()).toEqual({
      rightWidth: 300,
      terminalHeight: null,
      terminalCollapsed: false,
      rightTab: "files",
      expanded: [],
      editors: [],
      activeEditor: null,
    });
  });

  it("hands out new records each time, so that changing one leaves the next alone", () => {
    const session = defaultSession();
    session.openTabs.push("a");
    session.layouts.a = defaultTabLayout();
    defaultTabLayout().expanded.push("src");
    expect(defaultSession()).toEqual({ version: 1, openTabs: [], activeTab: null, sidebarWidth: 220, layouts: {} });
    expect(defaultTabLayout().expanded).toEqual([]);
  });
});

describe("sanitizeSession", () => {
  const known = new Set(["a", "b", "c"]);
  const session = (patch: Partial<SessionState>): SessionState => ({ ...defaultSession(), ...patch });
  const layout = (patch: Partial<TabLayout>): TabLayout => ({ ...defaultTabLayout(), ...patch });
  // One stored layout for Workfolder a, sanitized: its layout alone.
  const layoutOf = (stored: unknown, rules = linux): TabLayout | undefined =>
    sanitizeSession({ layouts: { a: stored } }, known, rules).layouts.a;
  const editor = (path: string, backupId: string | null = null, cursor = 0): EditorEntry => ({ path, backupId, cursor });

  it.each<[string, unknown, SessionState]>([
    ["null", null, defaultSession()],
    ["undefined", undefined, defaultSession()],
    ["a list", [{ openTabs: ["a"] }], defaultSession()],
    ["a string", "{}", defaultSession()],
    ["a number", 1, defaultSession()],
    ["an empty object", {}, defaultSession()],
    ["an old version", { version: 0, sidebarWidth: 300 }, session({ sidebarWidth: 300 })],
    ["a future version", { version: 7 }, defaultSession()],
    [
      "duplicate, unknown and non-string tabs",
      { openTabs: ["a", "a", "x", 5, "b"], activeTab: "x" },
      session({ openTabs: ["a", "b"], activeTab: "a" }),
    ],
    ["a kept active tab", { openTabs: ["a", "b"], activeTab: "b" }, session({ openTabs: ["a", "b"], activeTab: "b" })],
    ["an active tab that is not open", { openTabs: ["a"], activeTab: "b" }, session({ openTabs: ["a"], activeTab: "a" })],
    ["an active tab without open tabs", { activeTab: "a" }, defaultSession()],
    ["an active tab that is no string", { openTabs: ["b"], activeTab: 1 }, session({ openTabs: ["b"], activeTab: "b" })],
    ["open tabs that are no list", { openTabs: "a", activeTab: "a" }, defaultSession()],
    ["a Sidebar that is too narrow", { sidebarWidth: 100 }, session({ sidebarWidth: 160 })],
    ["a fractional Sidebar width", { sidebarWidth: 250.6 }, session({ sidebarWidth: 251 })],
    ["a half pixel rounds upward", { sidebarWidth: 250.5 }, session({ sidebarWidth: 251 })],
    ["a Sidebar width given as text", { sidebarWidth: "300" }, defaultSession()],
    ["a very wide Sidebar", { sidebarWidth: 5000 }, session({ sidebarWidth: 5000 })],
    ["an infinite Sidebar width", { sidebarWidth: Infinity }, defaultSession()],
    ["a Sidebar width that is no number", { sidebarWidth: NaN }, defaultSession()],
    ["a negative Sidebar width", { sidebarWidth: -300 }, session({ sidebarWidth: 160 })],
    [
      "layouts of listed Workfolders, open or not, and none of the others",
      { openTabs: ["a"], layouts: { a: {}, b: {}, gone: {} } },
      session({ openTabs: ["a"], activeTab: "a", layouts: { a: defaultTabLayout(), b: defaultTabLayout() } }),
    ],
    ["layouts that are no object", { layouts: { a: null, b: [], c: "x" } }, defaultSession()],
    ["a layout list", { layouts: [{}] }, defaultSession()],
  ])("%s", (_case, stored, expected) => {
    expect(sanitizeSession(stored, known)).toEqual(expected);
  });

  it("keeps a layout under a key only an object's prototype would know, without touching the prototype", () => {
    const stored: unknown = JSON.parse('{"layouts": {"__proto__": {"rightWidth": 400}}}');
    const result = sanitizeSession(stored, new Set(["__proto__"]));
    expect(Object.getPrototypeOf(result.layouts)).toBe(Object.prototype);
    expect(Object.keys(result.layouts)).toEqual(["__proto__"]);
    expect(Object.getOwnPropertyDescriptor(result.layouts, "__proto__")?.value).toEqual(layout({ rightWidth: 400 }));
  });

  it.each<[string, unknown, TabLayout]>([
    ["a kept layout", {
      rightWidth: 420, terminalHeight: 250, terminalCollapsed: true, rightTab: "details",
      expanded: ["src", "src/app"], editors: [{ path: "src/a.ts", backupId: UUID_A, cursor: 12 }], activeEditor: "src/a.ts",
    }, {
      rightWidth: 420, terminalHeight: 250, terminalCollapsed: true, rightTab: "details",
      expanded: ["src", "src/app"], editors: [editor("src/a.ts", UUID_A, 12)], activeEditor: "src/a.ts",
    }],
    ["a Right Panel that is too narrow", { rightWidth: 100 }, layout({ rightWidth: 220 })],
    ["a Right Panel width given as text", { rightWidth: "400" }, layout({})],
    ["a fractional Right Panel width", { rightWidth: 300.4 }, layout({ rightWidth: 300 })],
    ["a terminal that is too low", { terminalHeight: 20 }, layout({ terminalHeight: 80 })],
    ["a terminal height given as text", { terminalHeight: "300" }, layout({})],
    ["no terminal height", { terminalHeight: null }, layout({})],
    ["a terminal height that is no number", { terminalHeight: NaN }, layout({ terminalHeight: 80 })],
    ["an infinite terminal height", { terminalHeight: Infinity }, layout({ terminalHeight: 80 })],
    ["a fractional terminal height", { terminalHeight: 199.5 }, layout({ terminalHeight: 200 })],
    ["collapsed only when exactly true", { terminalCollapsed: "true" }, layout({})],
    ["collapsed given as a number", { terminalCollapsed: 1 }, layout({})],
    ["the details tab only when exactly so", { rightTab: "Details" }, layout({})],
    ["an unknown tab", { rightTab: "terminal" }, layout({})],
    ["expanded folders that are no list", { expanded: "src" }, layout({})],
    [
      "expanded folders: bad entries and exact duplicates dropped",
      { expanded: ["src", "", "src", 3, null, "../up", "/abs", "a//b", "./a", "src/app"] },
      layout({ expanded: ["src", "src/app"] }),
    ],
    [
      "editors: bad entries dropped",
      {
        editors: [
          null, "a.txt", [], { path: "" }, { path: 5 }, {}, { path: "../x" }, { path: "/x" }, { path: "a//b" },
          { path: "ok.txt" },
        ],
      },
      layout({ editors: [editor("ok.txt")] }),
    ],
    ["editors that are no list", { editors: { path: "a.txt" } }, layout({})],
    [
      "backup ids that are not of the UUID form",
      {
        editors: [
          { path: "a", backupId: "not-a-uuid" },
          { path: "b", backupId: UUID_A.slice(1) },
          { path: "c", backupId: `${UUID_A}0` },
          { path: "d", backupId: UUID_A.replace(/-/g, "") },
          { path: "e", backupId: 42 },
          { path: "f", backupId: UUID_B },
          { path: "g", backupId: ` ${UUID_A}` },
        ],
      },
      layout({ editors: ["a", "b", "c", "d", "e"].map((p) => editor(p)).concat(editor("f", UUID_B), editor("g")) }),
    ],
    [
      "cursors",
      {
        editors: [
          { path: "a", cursor: -5 }, { path: "b", cursor: 10.5 }, { path: "c", cursor: "10" },
          { path: "d", cursor: NaN }, { path: "e", cursor: 1e9 },
        ],
      },
      layout({ editors: [editor("a"), editor("b", null, 11), editor("c"), editor("d"), editor("e", null, 1e9)] }),
    ],
    [
      "an active editor naming none of the editors",
      { editors: [{ path: "a.txt" }], activeEditor: "b.txt" },
      layout({ editors: [editor("a.txt")] }),
    ],
    [
      "an active editor whose entry was dropped",
      { editors: [{ path: "../a.txt" }], activeEditor: "../a.txt" },
      layout({}),
    ],
    ["an active editor that is no string", { editors: [{ path: "a" }], activeEditor: 0 }, layout({ editors: [editor("a")] })],
  ])("%s", (_case, stored, expected) => {
    expect(layoutOf(stored)).toEqual(expected);
  });

  // Paths on Linux: letter case makes another file, and ":" and "\" are ordinary characters.
  // [case, stored layout, the layout on Linux, the layout on Windows]
  it.each<[string, unknown, TabLayout, TabLayout]>([
    [
      "editors whose paths differ only in case",
      {
        editors: [
          { path: "src/A.txt", backupId: UUID_A, cursor: 3 },
          { path: "src/a.txt", backupId: UUID_B, cursor: 4 },
        ],
        activeEditor: "src/a.txt",
      },
      layout({ editors: [editor("src/A.txt", UUID_A, 3), editor("src/a.txt", UUID_B, 4)], activeEditor: "src/a.txt" }),
      layout({ editors: [editor("src/A.txt", UUID_A, 3)] }),
    ],
    [
      "the same editor twice",
      { editors: [{ path: "a.txt", cursor: 1 }, { path: "a.txt", cursor: 2 }] },
      layout({ editors: [editor("a.txt", null, 1)] }),
      layout({ editors: [editor("a.txt", null, 1)] }),
    ],
    [
      "expanded folders that differ only in case",
      { expanded: ["Src", "src", "SRC"] },
      layout({ expanded: ["Src", "src", "SRC"] }),
      layout({ expanded: ["Src", "src", "SRC"] }),
    ],
    [
      "colons and backslashes",
      { editors: [{ path: "C:/x" }, { path: "a\\b.txt" }, { path: "notes:v2.md" }], expanded: ["C:", "a\\b"] },
      layout({ editors: [editor("C:/x"), editor("a\\b.txt"), editor("notes:v2.md")], expanded: ["C:", "a\\b"] }),
      layout({}),
    ],
  ])("%s", (_case, stored, onLinux, onWindows) => {
    expect(layoutOf(stored, linux)).toEqual(onLinux);
    expect(layoutOf(stored, windows)).toEqual(onWindows);
  });

  it("keeps the first 100 editors and the first 2,000 expanded folders", () => {
    const paths = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => `${prefix}${i}`);
    const stored = {
      // Bad entries before the limit do not count towards it.
      editors: [{ path: "/bad" }, ...paths(101, "f").map((path) => ({ path }))],
      expanded: ["/bad", "d0", ...paths(2001, "d")],
    };
    const result = layoutOf(stored);
    expect(result?.editors.map((entry) => entry.path)).toEqual(paths(100, "f"));
    expect(result?.expanded).toEqual(paths(2000, "d"));
  });

  it("keeps the documents with unsaved text beyond the first 100 editors, so that their backups are not pruned", () => {
    const backupId = "0f0e0d0c-0b0a-4908-8706-050403020100";
    const stored = {
      editors: [
        ...Array.from({ length: 100 }, (_, i) => ({ path: `f${i}` })),
        { path: "clean.txt" },
        { path: "unsaved.txt", backupId },
      ],
    };
    expect(layoutOf(stored)?.editors.slice(99)).toEqual([editor("f99"), { path: "unsaved.txt", backupId, cursor: 0 }]);
  });

  it("never hands back a stored object, so later changes can't reach the stored value", () => {
    const stored = {
      openTabs: ["a"],
      layouts: { a: { expanded: ["src"], editors: [{ path: "a.txt" }] } },
    };
    const result = sanitizeSession(stored, known);
    result.openTabs.push("b");
    result.layouts.a?.expanded.push("lib");
    result.layouts.a?.editors.push(editor("b.txt"));
    expect(stored).toEqual({ openTabs: ["a"], layouts: { a: { expanded: ["src"], editors: [{ path: "a.txt" }] } } });
  });
});

describe("terminalTabName", () => {
  // Each row opens terminals one after the other on one fresh panel: [kind, folder name, tab name].
  it.each<[string, [TerminalKind, string | null, string][]]>([
    ["plain pwsh terminals count up", [["pwsh", null, "pwsh 1"], ["pwsh", null, "pwsh 2"], ["pwsh", "", "pwsh 3"]]],
    [
      "a terminal named after its folder uses up no number",
      [["pwsh", "src", "pwsh · src"], ["pwsh", null, "pwsh 1"], ["pwsh", "app", "pwsh · app"], ["pwsh", null, "pwsh 2"]],
    ],
    [
      "both Claude kinds share one counter, apart from pwsh",
      [["claude", null, "Claude 1"], ["claude-continue", null, "Claude 2"], ["pwsh", null, "pwsh 1"], ["claude", null, "Claude 3"]],
    ],
    ["Claude is never named after a folder", [["claude", "src", "Claude 1"], ["claude-continue", "src", "Claude 2"]]],
  ])("%s", (_case, steps) => {
    const counters = new Map<string, number>();
    expect(steps.map(([kind, folder]) => terminalTabName(kind, counters, folder))).toEqual(steps.map((step) => step[2]));
  });

  it("continues from the counters it is given and advances them", () => {
    const counters = new Map([["pwsh", 4]]);
    expect(terminalTabName("pwsh", counters)).toBe("pwsh 5");
    expect(terminalTabName("claude", counters)).toBe("Claude 1");
    expect(counters).toEqual(new Map([["pwsh", 5], ["Claude", 1]]));
    terminalTabName("pwsh", counters, "src");
    expect(counters).toEqual(new Map([["pwsh", 5], ["Claude", 1]]));
  });
});

describe("eventsAfter", () => {
  const ev = (end: number) => ({ id: "t", data: `up to ${end}`, end });
  it.each<[string, number[], number, number[]]>([
    ["nothing queued", [], 10, []],
    ["all before the replay's end", [3, 7, 10], 10, []],
    ["all after it", [12, 15], 10, [12, 15]],
    ["some of each", [5, 10, 11, 20], 10, [11, 20]],
    ["a payload that ends where an earlier kept one did", [12, 12, 15], 10, [12, 15]],
    ["a payload that goes back", [12, 11, 15], 10, [12, 15]],
    ["from the start", [1, 2], 0, [1, 2]],
  ])("%s", (_case, ends, offset, kept) => {
    expect(eventsAfter(ends.map(ev), offset).map((event) => event.end)).toEqual(kept);
  });
});

describe("moveBefore", () => {
  it.each<[string[], string, string | null, string[]]>([
    [["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    [["a", "b", "c"], "a", "c", ["b", "a", "c"]],
    [["a", "b", "c"], "a", null, ["b", "c", "a"]],
    [["a", "b", "c"], "a", "x", ["b", "c", "a"]],
    [["a", "b", "c"], "c", null, ["a", "b", "c"]],
    [["a", "b", "c"], "b", "b", ["a", "b", "c"]],
    [["a", "b", "c"], "a", "b", ["a", "b", "c"]],
    [["a"], "a", null, ["a"]],
  ])("%j: %j before %j gives %j", (ids, id, target, moved) => {
    const before = [...ids];
    expect(moveBefore(ids, id, target)).toEqual(moved);
    expect(ids).toEqual(before);
  });
});
