// The plain-text editor view each open document uses: CodeMirror 6 with line numbers, a deep undo
// history, the file's own indentation unit and the page's colours. No language mode, no syntax
// colouring and no line wrapping: the Editor Area is for quick edits of any text file.

import { history, historyKeymap, defaultKeymap, indentLess, indentMore } from "@codemirror/commands";
import { indentUnit } from "@codemirror/language";
import { Compartment, EditorSelection, EditorState, type Extension, type StateCommand } from "@codemirror/state";
import {
  drawSelection,
  EditorView,
  highlightActiveLine,
  keymap,
  lineNumbers,
} from "@codemirror/view";

/** Undo steps kept at least. */
const HISTORY_DEPTH = 500;
const TAB_SIZE = 4;

/** What an editor is made from. */
export interface EditorOptions {
  text: string;
  fontSize: number;
  /** The indentation unit: "\t" or a run of spaces. */
  indent: string;
  /** Offset of the cursor; 0 when none. */
  cursor?: number | null;
  /** Runs after every change of the text. */
  onChange?: (() => void) | null;
}

// One slot per editor state, so that a new font size replaces only the size.
const fontSizeSlot = new Compartment();

// A theme is a style module, and its rules stay in the page's style sheet once an editor has used
// them: one rule per size, made once, rather than one more with every document opened.
const fontSizeRules = new Map<number, Extension>();

function fontSizeRule(px: number): Extension {
  let rule = fontSizeRules.get(px);
  if (rule === undefined) {
    rule = EditorView.theme({ "&": { fontSize: `${px}px` } });
    fontSizeRules.set(px, rule);
  }
  return rule;
}

// The colours come from the page's tokens, so the editor follows the light and dark themes.
const editorTheme = EditorView.theme({
  "&": { backgroundColor: "var(--surface)", color: "var(--ink)", height: "100%" },
  // The view's own focus outline is a faint dotted line outside the editor, which its host cuts
  // off. The page's focus ring is drawn just inside instead, as a frame above the line numbers,
  // which would cover an outline on their side.
  "&.cm-focused": { outline: "none" },
  "&.cm-focused::after": {
    content: '""',
    position: "absolute",
    inset: "0",
    border: "2px solid var(--focus-ring)",
    pointerEvents: "none",
    zIndex: "300",
  },
  ".cm-scroller": { fontFamily: "var(--font-mono)", lineHeight: "1.5" },
  ".cm-gutters": { backgroundColor: "var(--surface)", color: "var(--ink-muted)", border: "none" },
  ".cm-activeLine": { backgroundColor: "color-mix(in srgb, var(--ink) 5%, transparent)" },
  ".cm-content": { caretColor: "var(--accent)" },
  ".cm-cursor": { borderLeftColor: "var(--ink)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground": {
    backgroundColor: "color-mix(in srgb, var(--accent-strong) 28%, transparent)",
  },
});

// WebKitGTK names Shift+Tab "Unidentified" (its key is ISO_Left_Tab), which no key map matches;
// the code still says Tab.
const shiftTabByCode = EditorView.domEventHandlers({
  keydown(event, view) {
    const plainShift = event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
    if (event.key !== "Unidentified" || event.code !== "Tab" || !plainShift) {
      return false;
    }
    event.preventDefault();
    return indentLess(view);
  },
});

/** Tab: a selection over several lines indents them; otherwise one indentation unit replaces the selection. */
export const insertTabOrIndent: StateCommand = ({ state, dispatch }) => {
  const spansLines = state.selection.ranges.some(
    (range) => !range.empty && state.doc.lineAt(range.from).number !== state.doc.lineAt(range.to).number,
  );
  if (spansLines) {
    return indentMore({ state, dispatch });
  }
  const unit = state.facet(indentUnit);
  dispatch(
    state.update(state.replaceSelection(unit), {
      scrollIntoView: true,
      userEvent: "input",
    }),
  );
  return true;
};

/** The editor state of one document. */
export function createEditorState(options: EditorOptions): EditorState {
  const cursor = Math.min(options.cursor ?? 0, options.text.length);
  const onChange = options.onChange ?? null;
  return EditorState.create({
    doc: options.text,
    selection: EditorSelection.cursor(Math.max(0, cursor)),
    extensions: [
      lineNumbers(),
      history({ minDepth: HISTORY_DEPTH }),
      drawSelection(),
      highlightActiveLine(),
      indentUnit.of(options.indent),
      EditorState.tabSize.of(TAB_SIZE),
      keymap.of([{ key: "Tab", run: insertTabOrIndent, shift: indentLess }, ...defaultKeymap, ...historyKeymap]),
      shiftTabByCode,
      fontSizeSlot.of(fontSizeRule(options.fontSize)),
      onChange === null
        ? []
        : EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              onChange();
            }
          }),
      editorTheme,
    ],
  });
}

/** An editor view inside `parent`, of a state made before or made here from the options. */
export function createEditorView(parent: HTMLElement, from: EditorOptions | EditorState): EditorView {
  return new EditorView({ parent, state: from instanceof EditorState ? from : createEditorState(from) });
}

/** Gives the editor a new font size; nothing else of its state changes. */
export function setEditorFontSize(view: EditorView, px: number): void {
  view.dispatch({ effects: fontSizeSlot.reconfigure(fontSizeRule(px)) });
}

/** The state of an editor not yet on screen with a new font size; nothing else changes. */
export function withEditorFontSize(state: EditorState, px: number): EditorState {
  return state.update({ effects: fontSizeSlot.reconfigure(fontSizeRule(px)) }).state;
}

/** At least `kib` KiB of numbered sample lines, for the measurement editors. */
export function measurementText(kib: number, n: number): string {
  const line = `// Quorvane measurement line ${n} — The quick brown fox jumps over the lazy dog 0123456789\n`;
  return line.repeat(Math.ceil((kib * 1024) / line.length));
}
