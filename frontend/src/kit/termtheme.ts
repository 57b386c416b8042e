// The colours of the terminal views, one set per resolved theme. Background and foreground are
// the style sheet's --surface and --ink of the same theme, so a terminal sits flush in its panel;
// the sixteen ANSI colours keep a contrast of at least 4.5:1 against that background.

import type { ResolvedTheme } from "./theme";

/** The colour keys of a terminal view's theme option. */
export interface TerminalColors {
  background: string;
  foreground: string;
  cursor: string;
  cursorAccent: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

const dark: Readonly<TerminalColors> = Object.freeze({
  background: "#1c2c37",
  foreground: "#f2f4f6",
  cursor: "#fa5800",
  cursorAccent: "#1c2c37",
  selectionBackground: "#3d5a6e",
  black: "#7d93a3",
  red: "#ff8a80",
  green: "#7ee08a",
  yellow: "#ffd866",
  blue: "#82aaff",
  magenta: "#d7a6ff",
  cyan: "#6fd8f0",
  white: "#dfe5ea",
  brightBlack: "#a5b4c2",
  brightRed: "#ffb3ab",
  brightGreen: "#a6f0ae",
  brightYellow: "#ffe699",
  brightBlue: "#a9c4ff",
  brightMagenta: "#e6c4ff",
  brightCyan: "#a3ebf7",
  brightWhite: "#ffffff",
});

const light: Readonly<TerminalColors> = Object.freeze({
  background: "#f2f4f6",
  foreground: "#1c2c37",
  cursor: "#fa5800",
  cursorAccent: "#f2f4f6",
  selectionBackground: "#c9d6e0",
  black: "#1c2c37",
  red: "#b3261e",
  green: "#1d6b2a",
  yellow: "#7a5a00",
  blue: "#1e50c8",
  magenta: "#8a2f9e",
  cyan: "#00687a",
  white: "#4a5864",
  brightBlack: "#4a5864",
  brightRed: "#a32019",
  brightGreen: "#185c23",
  brightYellow: "#6b4f00",
  brightBlue: "#1a45ad",
  brightMagenta: "#782889",
  brightCyan: "#005a69",
  brightWhite: "#1c2c37",
});

/** The terminal colours of a resolved theme: the dark set for "dark", the light set otherwise. */
export function terminalTheme(theme: ResolvedTheme): Readonly<TerminalColors> {
  return theme === "dark" ? dark : light;
}
