// Where the keyboard goes as a user presses keys: the real keys through the X server (a synthetic
// key event moves no focus), and a short name of the element that has the focus after each.

import { settle } from "./app.mjs";

// The focused element ("radio dark", "#st-editorFontSize", "button Close", "tab b.txt", "editor")
// and whether it lies inside `within`.
export function focused(app, within) {
  return app.session.execute(
    `const e = document.activeElement;
     if (e === null || e === document.body) return { name: "nothing", inside: false };
     const name = e.closest(".cm-editor") ? "editor"
       : e.type === "radio" ? "radio " + e.value
       : e.getAttribute("role") === "tab" ? "tab " + e.textContent.replace("×", "").trim()
       : e.id ? "#" + e.id
       : e.tagName.toLowerCase() + " " + (e.getAttribute("aria-label") ?? e.textContent.trim());
     return { name, inside: e.closest(arguments[0]) !== null };`,
    [within],
  );
}

// Presses `key` (xdotool's name) `times` times; answers where the focus was after each press,
// "outside: ..." where it had left `within`.
export async function walkFocus(app, key, times, within) {
  const seen = [];
  let before = await focused(app, within);
  for (let i = 0; i < times; i++) {
    await app.keys(key);
    const now = await settle(() => focused(app, within), (f) => f.name !== before.name, 3_000);
    seen.push(now.inside ? now.name : `outside: ${now.name}`);
    before = now;
  }
  return seen;
}
