/// <reference types="node" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installColorRules, PageTheme, type ResolvedTheme, type ThemeMode } from "./theme";
import type * as Theme from "./theme";
import { terminalTheme } from "./termtheme";
import { installFakeBridge, type Answer, type FakeBridge } from "../bridge/fake_bridge";

const styleSheet = readFileSync(fileURLToPath(import.meta.url).replace(/[^/]+$/, "../styles/app.css"), "utf8");

// The Workfolder Color palette as the user sees it in each theme.
const palette: [string, string, string][] = [
  ["red", "#c62828", "#ff6b6b"],
  ["amber", "#a35f00", "#ffb74d"],
  ["yellow", "#7d6d00", "#ffe066"],
  ["green", "#2e7d32", "#69db7c"],
  ["teal", "#00796b", "#4dd4c0"],
  ["cyan", "#0071a8", "#4fc3f7"],
  ["blue", "#1e50c8", "#7aa2ff"],
  ["violet", "#6a3fc0", "#b197fc"],
  ["pink", "#ad1457", "#f783ac"],
  ["slate", "#5d6b78", "#a5b4c2"],
];

// The desktop's colour-scheme preference as the web view reports it.
class FakeColorScheme {
  matches = false;
  private readonly listeners = new Set<() => void>();
  addEventListener(_type: "change", listener: () => void): void {
    this.listeners.add(listener);
  }
  removeEventListener(_type: "change", listener: () => void): void {
    this.listeners.delete(listener);
  }
  set(dark: boolean): void {
    this.matches = dark;
    for (const listener of this.listeners) {
      listener();
    }
  }
}

let theme: PageTheme;
let system: FakeColorScheme;
let bridge: FakeBridge;

// A fresh theme, started as the page starts its own: the colour rules in place and the desktop
// followed. The window shell answers as `answer` decides.
function start(systemDark: boolean, answer?: Answer): void {
  system = new FakeColorScheme();
  system.matches = systemDark;
  bridge = installFakeBridge(answer);
  installColorRules();
  theme = new PageTheme(system as unknown as MediaQueryList);
  theme.apply();
}

// The module itself, loaded afresh: loading is when the page first follows the desktop.
async function loadModule(systemDark: boolean): Promise<typeof Theme> {
  vi.resetModules();
  system = new FakeColorScheme();
  system.matches = systemDark;
  vi.spyOn(window, "matchMedia").mockImplementation((query) => {
    expect(query).toBe("(prefers-color-scheme: dark)");
    return system as unknown as MediaQueryList;
  });
  bridge = installFakeBridge();
  return await import("./theme");
}

// Colours compare without letter case: the palette writes its hexadecimal digits in capitals.
function token(name: string, element: Element = document.documentElement): string {
  return getComputedStyle(element).getPropertyValue(name).trim().toLowerCase();
}

beforeEach(() => {
  document.documentElement.removeAttribute("data-theme");
  document.head.replaceChildren();
  document.body.replaceChildren();
  const style = document.createElement("style");
  style.textContent = styleSheet;
  document.head.append(style);
});

afterEach(() => vi.restoreAllMocks());

describe("resolving the Theme Mode", () => {
  const cases: [ThemeMode, boolean, ResolvedTheme][] = [
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ];

  it.each(cases)("%s on a desktop that prefers dark=%s shows %s", (mode, systemDark, expected) => {
    start(systemDark);
    theme.setMode(mode);
    expect(theme.effectiveTheme()).toBe(expected);
    expect(document.documentElement.getAttribute("data-theme")).toBe(expected);
  });
});

describe("the page's theme", () => {
  it("follows the desktop from the moment it is loaded", async () => {
    await loadModule(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(token("--surface")).toBe("#1c2c37");
  });

  it("is the one theme the module's functions act on", async () => {
    const page = await loadModule(false);
    const listener = vi.fn();
    page.onThemeChange(listener);

    page.setThemeMode("dark");
    expect([page.effectiveTheme(), document.documentElement.getAttribute("data-theme")]).toStrictEqual(["dark", "dark"]);
    // Back to following the (light) desktop, which then turns dark; applying again repeats it.
    page.applyThemeMode("system");
    system.set(true);
    page.applyTheme();
    expect(listener.mock.calls).toStrictEqual([["dark"], ["light"], ["dark"], ["dark"]]);
    await vi.waitFor(() => expect(bridge.messages).toStrictEqual([{ kind: "shell", op: "set_theme", theme: null }]));
  });
});

describe("switching themes", () => {
  it("from dark to system on a light desktop gives the light colours and tells every listener", () => {
    start(false);
    theme.setMode("dark");
    const first = vi.fn();
    const second = vi.fn();
    theme.onChange(first);
    theme.onChange(second);

    theme.setMode("system");

    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(palette.map(([name]) => token(`--color-${name}`))).toStrictEqual(palette.map(([, lightValue]) => lightValue));
    expect(first.mock.calls).toStrictEqual([["light"]]);
    expect(second.mock.calls).toStrictEqual([["light"]]);
  });

  it("sets each Workfolder Color of the theme on the root element itself", () => {
    start(false);
    const inline = (name: string) => document.documentElement.style.getPropertyValue(`--color-${name}`).toLowerCase();
    theme.setMode("light");
    expect(palette.map(([name]) => inline(name))).toStrictEqual(palette.map(([, lightValue]) => lightValue));
    theme.setMode("dark");
    expect(palette.map(([name]) => inline(name))).toStrictEqual(palette.map(([, , darkValue]) => darkValue));
  });

  it.each(palette)("an element marked %s takes the colour of the current theme without being redrawn", (name, lightValue, darkValue) => {
    start(false);
    const entry = document.createElement("li");
    entry.setAttribute("data-color", name);
    document.body.append(entry);
    expect(token("--wf-color", entry)).toBe(lightValue);
    theme.setMode("dark");
    expect(token("--wf-color", entry)).toBe(darkValue);
  });

  it("re-applies when the desktop's preference changes while it follows the desktop", () => {
    start(false);
    const listener = vi.fn();
    theme.onChange(listener);

    system.set(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(listener.mock.calls).toStrictEqual([["dark"]]);

    theme.setMode("light");
    listener.mockClear();
    system.set(false);
    system.set(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(listener).not.toHaveBeenCalled();
  });

  it("goes on to the other listeners when one throws, and logs which theme it was", () => {
    start(false);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const before = vi.fn();
    const after = vi.fn();
    theme.onChange(before);
    theme.onChange(() => {
      throw new Error("terminal gone");
    });
    theme.onChange(after);

    expect(() => theme.setMode("dark")).not.toThrow();

    expect(before).toHaveBeenCalledWith("dark");
    expect(after).toHaveBeenCalledWith("dark");
    expect(error).toHaveBeenCalledTimes(1);
    expect(error.mock.calls[0]?.[0]).toContain("dark");
    expect(error.mock.calls[0]?.[1]).toBeInstanceOf(Error);
  });

  it("stops telling a listener once it is removed", () => {
    start(false);
    const listener = vi.fn();
    const remove = theme.onChange(listener);
    remove();
    theme.setMode("dark");
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("the window's title bar", () => {
  const cases: [ThemeMode, ResolvedTheme | null][] = [
    ["system", null],
    ["light", "light"],
    ["dark", "dark"],
  ];

  it.each(cases)("%s is passed on to the window shell as %s", async (mode, windowTheme) => {
    start(true);
    theme.applyMode(mode);
    await vi.waitFor(() => expect(bridge.messages).toStrictEqual([{ kind: "shell", op: "set_theme", theme: windowTheme }]));
  });

  it("a refusal of the window shell is a warning and the page keeps its theme", async () => {
    start(false, () => Promise.reject(new Error("no window")));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    theme.applyMode("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("title bar theme failed", expect.any(Error)));
  });
});

describe("style sheet", () => {
  it.each(["light", "dark"] as const)("the %s terminal sits flush on the panel's surface and ink", (resolved) => {
    start(resolved === "dark");
    const colors = terminalTheme(resolved);
    expect([colors.background, colors.foreground]).toStrictEqual([token("--surface"), token("--ink")]);
  });

  it("keeps the tab underline orange in the dark theme while highlights turn lighter", () => {
    start(true);
    expect([token("--accent"), token("--accent-strong"), token("color-scheme")]).toStrictEqual([
      "#fa5800",
      "#ff7a2e",
      "dark",
    ]);
  });

  // Markup as the components build it, the property looked at, and what it must be.
  const layouts: [string, string, string, string][] = [
    ["Sidebar column without a stored width", '<div class="app"></div>', "grid-template-columns", "220px 4px 1fr"],
    ["Right Panel without a stored width", '<div class="workspace"></div>', "grid-template-columns", "minmax(200px, 1fr) 4px 300px"],
    ["hidden workspace", '<div class="workspace" hidden></div>', "display", "none"],
    ["hidden terminal view", '<div class="term-host" hidden></div>', "display", "none"],
    ["colour dot without a colour", '<span class="color-dot"></span>', "background-color", "transparent"],
  ];

  it.each(layouts)("%s", (_, markup, property, expected) => {
    document.body.innerHTML = markup;
    const element = document.body.firstElementChild;
    expect(element).not.toBeNull();
    expect(getComputedStyle(element as Element).getPropertyValue(property)).toBe(expected);
  });
});
