import { EditorSelection } from "@codemirror/state";
import { runScopeHandlers, type EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createEditorState, createEditorView, measurementText, setEditorFontSize } from "./editor";

const views: EditorView[] = [];

function open(text: string, indent = "  ", onChange: (() => void) | null = null): EditorView {
  const view = createEditorView(document.body.appendChild(document.createElement("div")), {
    text,
    fontSize: 14,
    indent,
    cursor: 0,
    onChange,
  });
  views.push(view);
  return view;
}

function press(view: EditorView, key: string, shiftKey = false): boolean {
  return runScopeHandlers(view, new KeyboardEvent("keydown", { key, shiftKey, cancelable: true }), "editor");
}

afterEach(() => {
  for (const view of views.splice(0)) {
    view.destroy();
  }
  document.body.replaceChildren();
});

describe("editor state", () => {
  it.each([
    [3, 3],
    [99, 5],
    [null, 0],
  ])("puts the cursor at %s in a text of 5 characters at %s", (cursor, expected) => {
    const state = createEditorState({ text: "hello", fontSize: 14, indent: "    ", cursor });
    expect(state.selection.main.head).toBe(expected);
  });

  it("tells about changes of the text, not about moves of the cursor", () => {
    const onChange = vi.fn();
    const view = open("abc", "  ", onChange);
    view.dispatch({ selection: { anchor: 2 } });
    expect(onChange).not.toHaveBeenCalled();
    view.dispatch({ changes: { from: 1, insert: "x" } });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("a new font size changes the editor's size and nothing else", () => {
    const view = open("one\ntwo");
    view.dispatch({ selection: { anchor: 5 }, changes: { from: 0, insert: "zero\n" } });
    const before = { text: view.state.doc.toString(), head: view.state.selection.main.head };
    setEditorFontSize(view, 20);
    expect({ text: view.state.doc.toString(), head: view.state.selection.main.head }).toStrictEqual(before);
    expect(getComputedStyle(view.dom).fontSize).toBe("20px");
  });

  it("editors of one font size share one style rule for it, however many open", () => {
    const sizeRules = (px: number): number =>
      [...document.adoptedStyleSheets, ...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .filter((rule) => rule.cssText.replace(/\s/g, "").includes(`font-size:${px}px`)).length;
    setEditorFontSize(open("one"), 20);
    const once = [sizeRules(14), sizeRules(20)];
    open("two");
    setEditorFontSize(open("three"), 20);
    expect(once.every((count) => count > 0)).toBe(true);
    expect([sizeRules(14), sizeRules(20)]).toStrictEqual(once);
  });
});

describe("Tab and Shift+Tab", () => {
  it.each([
    ["\t", "\tabc"],
    ["    ", "    abc"],
  ])("Tab at a cursor inserts one unit (%j)", (indent, expected) => {
    const view = open("abc", indent);
    expect(press(view, "Tab")).toBe(true);
    expect(view.state.doc.toString()).toBe(expected);
  });

  it("Tab replaces a selection within one line by the unit", () => {
    const view = open("abcdef", "  ");
    view.dispatch({ selection: { anchor: 1, head: 4 } });
    press(view, "Tab");
    expect(view.state.doc.toString()).toBe("a  ef");
  });

  it("Tab with a selection over three lines indents all three; Shift+Tab takes it back", () => {
    const view = open("one\ntwo\nthree\nfour", "  ");
    view.dispatch({ selection: EditorSelection.single(1, 10) });
    press(view, "Tab");
    expect(view.state.doc.toString()).toBe("  one\n  two\n  three\nfour");
    press(view, "Tab", true);
    expect(view.state.doc.toString()).toBe("one\ntwo\nthree\nfour");
  });

  it("Shift+Tab as WebKitGTK names it indents less too", () => {
    const view = open("    one", "    ");
    const event = new KeyboardEvent("keydown", { key: "Unidentified", code: "Tab", shiftKey: true, cancelable: true });
    view.contentDOM.dispatchEvent(event);
    expect(view.state.doc.toString()).toBe("one");
    expect(event.defaultPrevented).toBe(true);
  });
});

describe("measurement text", () => {
  it("repeats its numbered line until the size is reached", () => {
    const line = "// Quorvane measurement line 2 — The quick brown fox jumps over the lazy dog 0123456789\n";
    const text = measurementText(60, 2);
    expect(text.length).toBeGreaterThanOrEqual(60 * 1024);
    expect(text.length - line.length).toBeLessThan(60 * 1024);
    expect(text).toBe(line.repeat(text.length / line.length));
  });
});
