// The page's data model: the Workfolder Color palette, the Workfolder name rule, the Session State
// with the sanitizing that every stored copy goes through, the names of terminal sub-tabs and two
// list helpers. Pure functions on values: no DOM, no back end.

import { isRelativePath } from "./files";
import { pathKey, pathRules, type PathRules } from "./platform";
import type { EditorEntry, SessionState, TabLayout, TerminalKind, WorkfolderColor } from "./protocol";

/** One colour a Workfolder can be marked with. */
export interface PaletteEntry {
  /** The value stored in a Workfolder's `color`. */
  name: WorkfolderColor;
  /** What the user reads in the colour menu. */
  label: string;
  light: string;
  dark: string;
}

/** The Workfolder Color palette, in menu order. */
export const PALETTE: readonly PaletteEntry[] = Object.freeze([
  { name: "red", label: "Red", light: "#C62828", dark: "#FF6B6B" },
  { name: "amber", label: "Amber", light: "#A35F00", dark: "#FFB74D" },
  { name: "yellow", label: "Yellow", light: "#7D6D00", dark: "#FFE066" },
  { name: "green", label: "Green", light: "#2E7D32", dark: "#69DB7C" },
  { name: "teal", label: "Teal", light: "#00796B", dark: "#4DD4C0" },
  { name: "cyan", label: "Cyan", light: "#0071A8", dark: "#4FC3F7" },
  { name: "blue", label: "Blue", light: "#1E50C8", dark: "#7AA2FF" },
  { name: "violet", label: "Violet", light: "#6A3FC0", dark: "#B197FC" },
  { name: "pink", label: "Pink", light: "#AD1457", dark: "#F783AC" },
  { name: "slate", label: "Slate", light: "#5D6B78", dark: "#A5B4C2" },
] as const);

/** The palette entry with that name, or null (also for a Workfolder without colour). */
export function colorByName(name: string | null): PaletteEntry | null {
  return PALETTE.find((entry) => entry.name === name) ?? null;
}

/** Sizes the App shell and the workspace share, in px unless said otherwise. */
export const LAYOUT = Object.freeze({
  sidebarWidth: 220,
  sidebarMinWidth: 160,
  rightWidth: 300,
  rightMinWidth: 220,
  terminalMinHeight: 80,
  /** Kept free for the centre column while the Right Panel is dragged wider. */
  centreMinWidth: 200,
  /** The Terminal Panel's share of the centre column's height when none was chosen. */
  terminalShare: 0.35,
  /** Folders kept expanded per layout. */
  maxExpanded: 2000,
  /** Documents kept per layout. */
  maxEditors: 100,
});

/** The longest Workfolder name, in code points. */
export const MAX_WORKFOLDER_NAME = 80;

/** The most characters a Details Panel text (Description, Todo, Exclude List) holds. */
export const MAX_DETAILS_TEXT = 100_000;

/** The outcome of a check: the accepted value, or the message that says why not. */
export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

/** Checks a Workfolder name the user typed; success carries the name without surrounding blanks. */
export function checkWorkfolderName(name: string): Checked<string> {
  const trimmed = name.trim();
  if (trimmed === "") return { ok: false, error: "The name can't be empty." };
  if (Array.from(trimmed).length > MAX_WORKFOLDER_NAME) {
    return { ok: false, error: `The name can have at most ${MAX_WORKFOLDER_NAME} characters.` };
  }
  return { ok: true, value: trimmed };
}

/** A fresh Session State: no tabs, nothing active, the default Sidebar width. */
export function defaultSession(): SessionState {
  return { version: 1, openTabs: [], activeTab: null, sidebarWidth: LAYOUT.sidebarWidth, layouts: {} };
}

/** A fresh layout for a Workfolder Tab. */
export function defaultTabLayout(): TabLayout {
  return {
    rightWidth: LAYOUT.rightWidth,
    terminalHeight: null,
    terminalCollapsed: false,
    rightTab: "files",
    expanded: [],
    editors: [],
    activeEditor: null,
  };
}

type PlainObject = Record<string, unknown>;

function isPlainObject(value: unknown): value is PlainObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A stored size: whole pixels, never below the minimum; anything that is no finite number falls
// back to the default. Math.round takes halves upward.
function clamp(value: unknown, fallback: number, minimum: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.max(minimum, Math.round(value));
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function isStoredPath(value: unknown, rules: PathRules): value is string {
  return typeof value === "string" && value !== "" && isRelativePath(value, rules);
}

function sanitizeEditors(stored: unknown, rules: PathRules): EditorEntry[] {
  if (!Array.isArray(stored)) return [];
  const editors: EditorEntry[] = [];
  // Keyed by the platform's path comparison: where case counts, src/A.txt and src/a.txt are two
  // documents, each possibly with its own Unsaved Backup.
  const taken = new Set<string>();
  for (const entry of stored) {
    if (!isPlainObject(entry) || !isStoredPath(entry.path, rules)) continue;
    const backupId = typeof entry.backupId === "string" && UUID.test(entry.backupId) ? entry.backupId : null;
    // Past the limit only documents with unsaved text are taken: that text lives only in their
    // backup, which the start's prune would delete once no layout names it.
    if (editors.length >= LAYOUT.maxEditors && backupId === null) continue;
    const key = pathKey(entry.path, rules);
    if (taken.has(key)) continue;
    taken.add(key);
    editors.push({ path: entry.path, backupId, cursor: clamp(entry.cursor, 0, 0) });
  }
  return editors;
}

function sanitizeExpanded(stored: unknown, rules: PathRules): string[] {
  if (!Array.isArray(stored)) return [];
  const expanded = new Set<string>();
  for (const path of stored) {
    if (expanded.size >= LAYOUT.maxExpanded) break;
    if (isStoredPath(path, rules)) expanded.add(path);
  }
  return [...expanded];
}

function sanitizeLayout(stored: PlainObject, rules: PathRules): TabLayout {
  const editors = sanitizeEditors(stored.editors, rules);
  const activeEditor = stored.activeEditor;
  return {
    rightWidth: clamp(stored.rightWidth, LAYOUT.rightWidth, LAYOUT.rightMinWidth),
    terminalHeight:
      typeof stored.terminalHeight === "number"
        ? clamp(stored.terminalHeight, LAYOUT.terminalMinHeight, LAYOUT.terminalMinHeight)
        : null,
    terminalCollapsed: stored.terminalCollapsed === true,
    rightTab: stored.rightTab === "details" ? "details" : "files",
    expanded: sanitizeExpanded(stored.expanded, rules),
    editors,
    activeEditor:
      typeof activeEditor === "string" && editors.some((editor) => editor.path === activeEditor) ? activeEditor : null,
  };
}

/** A valid Session State from whatever was stored, keeping only tabs and layouts of Workfolders in the list (knownIds). */
export function sanitizeSession(
  stored: unknown,
  knownIds: ReadonlySet<string>,
  rules: PathRules = pathRules,
): SessionState {
  const session = defaultSession();
  if (!isPlainObject(stored)) return session;
  if (Array.isArray(stored.openTabs)) {
    const open = new Set<string>();
    for (const id of stored.openTabs) {
      if (typeof id === "string" && knownIds.has(id)) open.add(id);
    }
    session.openTabs = [...open];
  }
  const active = stored.activeTab;
  session.activeTab =
    typeof active === "string" && session.openTabs.includes(active) ? active : (session.openTabs[0] ?? null);
  session.sidebarWidth = clamp(stored.sidebarWidth, LAYOUT.sidebarWidth, LAYOUT.sidebarMinWidth);
  if (isPlainObject(stored.layouts)) {
    for (const [id, layout] of Object.entries(stored.layouts)) {
      // Defined rather than assigned, so that no key can reach the object's prototype.
      if (knownIds.has(id) && isPlainObject(layout)) {
        Object.defineProperty(session.layouts, id, {
          value: sanitizeLayout(layout, rules),
          enumerable: true,
          writable: true,
          configurable: true,
        });
      }
    }
  }
  return session;
}

/** The name of a new terminal sub-tab; advances the panel's counters (label -> last number) unless the tab is named after a folder. */
export function terminalTabName(kind: TerminalKind, counters: Map<string, number>, folderName?: string | null): string {
  if (kind === "pwsh" && folderName) return `pwsh · ${folderName}`;
  const label = kind === "pwsh" ? "pwsh" : "Claude";
  const next = (counters.get(label) ?? 0) + 1;
  counters.set(label, next);
  return `${label} ${next}`;
}

/** The queued terminal payloads not yet shown after a replay that ended at offset, in order, each at most once. */
export function eventsAfter<T extends { end: number }>(events: readonly T[], offset: number): T[] {
  const kept: T[] = [];
  let shown = offset;
  for (const event of events) {
    if (event.end > shown) {
      kept.push(event);
      shown = event.end;
    }
  }
  return kept;
}

/** A copy of ids with id moved just before target; at the end when target is null or not in the list. */
export function moveBefore(ids: readonly string[], id: string, target: string | null): string[] {
  if (id === target) return [...ids];
  const moved = ids.filter((other) => other !== id);
  const at = target === null ? -1 : moved.indexOf(target);
  moved.splice(at < 0 ? moved.length : at, 0, id);
  return moved;
}
