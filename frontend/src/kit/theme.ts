// The page's light and dark look. The Theme Mode the user chose ("system", "light" or "dark")
// resolves to one of two themes; the root element carries it as data-theme, which the style
// sheet keys every colour token on, and the Workfolder Colors of that theme as --color-{name},
// taken from the palette (the style sheet repeats them only for the first paint).

import { PALETTE } from "../core/model";
import type { WorkfolderColor } from "../core/protocol";
import { setTheme } from "../bridge/shell";

/** What the user chose: follow the desktop, or always light or dark. */
export type ThemeMode = "system" | "light" | "dark";

/** The theme the page actually shows. */
export type ResolvedTheme = "light" | "dark";

/** Receives the resolved theme after every application. */
export type ThemeListener = (theme: ResolvedTheme) => void;

/** One Workfolder Color name. */
export type ColorName = WorkfolderColor;

/** The Workfolder Color names in palette order; each is a `data-color` value and a `--color-{name}` token. */
export const colorNames: readonly ColorName[] = PALETTE.map((entry) => entry.name);

/** The label a colour shows to the user ("Red"). */
export function colorLabel(name: ColorName): string {
  return PALETTE.find((entry) => entry.name === name)?.label ?? name;
}

/** The page's Theme Mode and the listeners of theme changes; "system" follows the desktop's preference as `darkQuery` reports it, and is light without one. */
export class PageTheme {
  #mode: ThemeMode = "system";
  readonly #listeners = new Set<ThemeListener>();
  readonly #darkQuery: MediaQueryList | null;

  constructor(darkQuery: MediaQueryList | null) {
    this.#darkQuery = darkQuery;
    darkQuery?.addEventListener("change", () => {
      if (this.#mode === "system") {
        this.apply();
      }
    });
  }

  /** The resolved theme: the Theme Mode itself, or for "system" the desktop's preference. */
  effectiveTheme(): ResolvedTheme {
    if (this.#mode !== "system") {
      return this.#mode;
    }
    return this.#darkQuery?.matches === true ? "dark" : "light";
  }

  /** Marks the page with the resolved theme and tells every theme listener. */
  apply(): void {
    const theme = this.effectiveTheme();
    const root = document.documentElement;
    root.setAttribute("data-theme", theme);
    for (const entry of PALETTE) {
      root.style.setProperty(`--color-${entry.name}`, theme === "dark" ? entry.dark : entry.light);
    }
    // A copy, so that a listener may subscribe or unsubscribe while it runs.
    for (const listener of [...this.#listeners]) {
      try {
        listener(theme);
      } catch (error) {
        // One broken view must not leave the others in the old colours.
        console.error(`A theme listener failed while the ${theme} theme was applied.`, error);
      }
    }
  }

  /** Stores the Theme Mode and applies the theme. */
  setMode(next: ThemeMode): void {
    this.#mode = next;
    this.apply();
  }

  /** Sets the Theme Mode of the page and of the window's title bar (null there follows the desktop). */
  applyMode(next: ThemeMode): void {
    this.setMode(next);
    setTheme(next === "system" ? null : next).catch((error: unknown) => {
      console.warn("title bar theme failed", error);
    });
  }

  /** Adds a listener of theme changes; returns the function that removes it again. */
  onChange(listener: ThemeListener): () => void {
    // Every subscription is its own entry, so that one function added twice is removed once per call.
    const entry: ThemeListener = (theme) => listener(theme);
    this.#listeners.add(entry);
    return () => {
      this.#listeners.delete(entry);
    };
  }
}

/** Adds the rules that give every element with `data-color` its colour in `--wf-color`. */
export function installColorRules(): void {
  const style = document.createElement("style");
  style.textContent = colorNames.map((name) => `[data-color="${name}"] { --wf-color: var(--color-${name}); }`).join("\n");
  document.head.append(style);
}

// The web view answers this query from the desktop's colour-scheme preference, which is what
// "system" follows.
const darkQuery: MediaQueryList | null =
  typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;

// The page's own theme, which the functions below act on.
const pageTheme = new PageTheme(darkQuery);

/** The resolved theme: the Theme Mode itself, or for "system" the desktop's preference. */
export function effectiveTheme(): ResolvedTheme {
  return pageTheme.effectiveTheme();
}

/** Marks the page with the resolved theme and tells every theme listener. */
export function applyTheme(): void {
  pageTheme.apply();
}

/** Stores the Theme Mode and applies the theme. */
export function setThemeMode(next: ThemeMode): void {
  pageTheme.setMode(next);
}

/** Sets the Theme Mode of the page and of the window's title bar (null there follows the desktop). */
export function applyThemeMode(next: ThemeMode): void {
  pageTheme.applyMode(next);
}

/** Adds a listener of theme changes; returns the function that removes it again. */
export function onThemeChange(listener: ThemeListener): () => void {
  return pageTheme.onChange(listener);
}

// Until the settings arrive the page follows the desktop.
installColorRules();
pageTheme.apply();
