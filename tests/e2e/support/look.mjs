// The window as a user sees it, measured from the page: text contrast against what lies behind
// it, the focus indicator of each control, and controls or regions that are cut off or overlap.
// The colour arithmetic is plain functions (tested in Node); they and the page-side walks are sent
// into the page once, so both sides compute the same way.

// A colour as the page computes it: "rgb(r, g, b)", "rgba(r, g, b, a)" or, for mixed colours,
// "color(srgb r g b / a)" with channels from 0 to 1. Channels come back 0..255, alpha 0..1;
// null for anything else.
export function parseColor(text) {
  const rgb = text.match(/^rgba?\(([^)]*)\)$/);
  const srgb = text.match(/^color\(srgb ([^)]*)\)$/);
  if (text === "transparent") return { r: 0, g: 0, b: 0, a: 0 };
  if (!rgb && !srgb) return null;
  const parts = (rgb ?? srgb)[1].split(/[\s,/]+/).filter(Boolean);
  const value = (part, scale) => (part.endsWith("%") ? (Number(part.slice(0, -1)) / 100) * scale : Number(part) * (srgb ? scale : 1));
  const [r, g, b] = parts.slice(0, 3).map((part) => value(part, 255));
  const a = parts[3] === undefined ? 1 : parts[3].endsWith("%") ? Number(parts[3].slice(0, -1)) / 100 : Number(parts[3]);
  return [r, g, b, a].some(Number.isNaN) ? null : { r, g, b, a };
}

// `top` painted over `bottom` (source over).
export function over(top, bottom) {
  const a = top.a + bottom.a * (1 - top.a);
  if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
  const channel = (t, b) => (t * top.a + b * bottom.a * (1 - top.a)) / a;
  return { r: channel(top.r, bottom.r), g: channel(top.g, bottom.g), b: channel(top.b, bottom.b), a };
}

// Relative luminance and contrast ratio as WCAG 2 defines them, for opaque colours.
export function luminance({ r, g, b }) {
  const linear = (c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrast(first, second) {
  const [light, dark] = [luminance(first), luminance(second)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// ---- Page side: these run inside the page, after the functions above. ----

// A short name of an element for messages: tag, classes, aria-label or text.
function describe(element) {
  const classes = [...element.classList].map((c) => `.${c}`).join("");
  const label = element.getAttribute("aria-label") ?? element.getAttribute("title") ?? element.textContent.trim().slice(0, 30);
  return `${element.tagName.toLowerCase()}${classes}${label ? ` "${label}"` : ""}`;
}

function shown(element) {
  if (element.getClientRects().length === 0) return false;
  const style = getComputedStyle(element);
  return style.visibility === "visible";
}

// What lies behind an element's content: its own background and those of its ancestors, painted
// from the first opaque one upwards (the page itself is painted white below everything).
function backgroundOf(element) {
  const layers = [];
  for (let e = element; e; e = e.parentElement) {
    const colour = parseColor(getComputedStyle(e).backgroundColor);
    if (colour && colour.a > 0) layers.push(colour);
    if (colour && colour.a >= 1) break;
  }
  return layers.reverse().reduce((below, layer) => over(layer, below), { r: 255, g: 255, b: 255, a: 1 });
}

// The product of the opacities of an element and its ancestors: a half-transparent panel makes its
// text half as strong.
function opacityOf(element) {
  let opacity = 1;
  for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
  return opacity;
}

// Text colour as painted: the colour at the element's own opacity over what lies behind it.
function paintedContrast(element, colourText) {
  const behind = backgroundOf(element);
  const colour = parseColor(colourText);
  if (colour === null) return { ratio: 0, behind };
  const painted = over({ ...colour, a: colour.a * opacityOf(element) }, behind);
  return { ratio: contrast(painted, behind), behind };
}

function rgbText({ r, g, b }) {
  return `rgb(${Math.round(r)}, ${Math.round(g)}, ${Math.round(b)})`;
}

// Every piece of text a user can see (text nodes, input values, placeholders), with its contrast.
// Buttons dimmed while they can't act are left out, as the contrast rule leaves inactive controls
// out; the terminal view draws with its own colour set and is left out too.
function textContrasts() {
  const found = [];
  const add = (element, text, colourText) => {
    const { ratio, behind } = paintedContrast(element, colourText);
    found.push({ element: describe(element), text: text.slice(0, 40), ratio: Math.round(ratio * 100) / 100, colour: colourText, background: rgbText(behind) });
  };
  const inView = (rect) => rect.width > 0 && rect.height > 0 && rect.right > 0 && rect.bottom > 0 && rect.left < innerWidth && rect.top < innerHeight;
  const skipped = (element) => element.closest(".xterm") !== null || element.closest(".btn:disabled") !== null;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (node.data.trim() === "" || !element || skipped(element) || !shown(element)) continue;
    if (["SCRIPT", "STYLE", "OPTION"].includes(element.tagName)) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    if (!inView(range.getBoundingClientRect())) continue;
    add(element, node.data.trim(), getComputedStyle(element).color);
  }
  for (const field of document.querySelectorAll("input:not([type=checkbox]):not([type=radio]), textarea")) {
    if (skipped(field) || !shown(field) || !inView(field.getBoundingClientRect())) continue;
    if (field.value !== "") add(field, field.value, getComputedStyle(field).color);
    else if (field.placeholder) add(field, field.placeholder, placeholderColour(field));
  }
  return found;
}

// The colour of a field's hint text. The page's computed style does not tell it, so it is read
// from the style sheet's rules for ::placeholder (the last one that applies), else it is the web
// view's own grey.
function placeholderColour(field) {
  let declared = null;
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (!(rule instanceof CSSStyleRule) || !rule.style.color) continue;
      const bases = rule.selectorText
        .split(",")
        .map((part) => part.trim())
        .filter((part) => part.endsWith("::placeholder"))
        .map((part) => part.slice(0, -"::placeholder".length) || "*");
      if (bases.some((base) => field.matches(base))) declared = rule.style.color;
    }
  }
  if (declared === null) return "rgb(169, 169, 169)";
  const probe = document.createElement("span");
  probe.style.color = declared;
  field.parentElement.append(probe);
  const colour = getComputedStyle(probe).color;
  probe.remove();
  return colour;
}

// The elements the Tab key can reach, in document order.
function tabbable() {
  const selector = "a[href], button, input, textarea, select, [tabindex], [contenteditable=true]";
  // Of a group of radio buttons, Tab reaches the chosen one; the arrow keys move within the group.
  const otherRadio = (e) => e.type === "radio" && !e.checked && document.querySelector(`input[type=radio][name="${e.name}"]:checked`) !== null;
  // The web view answers -1 as the tabIndex of an editable element without the attribute, though
  // Tab reaches it.
  const inOrder = (e) => e.tabIndex >= 0 || (e.isContentEditable && !e.hasAttribute("tabindex"));
  return [...document.querySelectorAll(selector)].filter(
    (e) => inOrder(e) && !e.matches(":disabled") && shown(e) && e.closest("[inert]") === null && !otherRadio(e),
  );
}

// The look of a control that a focus indicator changes.
function ringStyle(element) {
  const s = getComputedStyle(element);
  // A frame drawn by an ::after box with a border, as the editor draws its ring.
  const after = getComputedStyle(element, "::after");
  const framed = after.content !== "none" && after.content !== "" && after.borderTopStyle !== "none" && parseFloat(after.borderTopWidth) > 0;
  return {
    frame: framed ? `${after.borderTopWidth} ${after.borderTopColor}` : null,
    frameColor: after.borderTopColor,
    outline: `${s.outlineStyle} ${s.outlineWidth} ${s.outlineColor}`,
    outlineStyle: s.outlineStyle,
    outlineWidth: parseFloat(s.outlineWidth),
    outlineOffset: parseFloat(s.outlineOffset),
    outlineColor: s.outlineColor,
    boxShadow: s.boxShadow,
    borderColor: s.borderTopColor,
  };
}

// Notes how each control looks without the focus, so that the focused look can be compared, and
// starts a new walk with the Tab key. The walk starts where the page's focus is.
function noteUnfocused() {
  window.__unfocused = new Map([...tabbable(), ...document.querySelectorAll(".cm-editor")].map((e) => [e, ringStyle(e)]));
  window.__visited = new Set();
  window.__lastFocused = document.activeElement;
  return window.__unfocused.size;
}

// The controls within `within` (a selector, or the whole page) that the walk has not been on.
function notVisited(within) {
  return tabbable()
    .filter((e) => (within === null || e.closest(within) !== null) && !window.__visited.has(e))
    .map(describe);
}

// The boxes that clip an element, innermost first: those of its ancestors that do not let content
// overflow, and the window. A box that scrolls along an axis also gives the extent of its
// content there, which is what a scrolled control can be brought into.
function clipsOf(element) {
  const clips = [];
  for (let e = element.parentElement; e && e !== document.body; e = e.parentElement) {
    const s = getComputedStyle(e);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const box = e.getBoundingClientRect();
    const left = box.left + e.clientLeft;
    const top = box.top + e.clientTop;
    const scrolls = (overflow) => overflow === "auto" || overflow === "scroll";
    clips.push({
      by: describe(e),
      left,
      top,
      right: left + e.clientWidth,
      bottom: top + e.clientHeight,
      scrollsX: scrolls(s.overflowX) && e.scrollWidth > e.clientWidth,
      scrollsY: scrolls(s.overflowY) && e.scrollHeight > e.clientHeight,
      content: { left: left - e.scrollLeft, top: top - e.scrollTop, right: left - e.scrollLeft + e.scrollWidth, bottom: top - e.scrollTop + e.scrollHeight },
    });
  }
  clips.push({ by: "the window", left: 0, top: 0, right: innerWidth, bottom: innerHeight, scrollsX: false, scrollsY: false });
  return clips;
}

// The clips that cut into a box for good: a box beyond the visible part of a list that scrolls is
// only scrolled away, and cut only where it lies beyond the list's content; the clips around that
// list no longer count along that axis.
function cutBy(box, clips) {
  const cut = [];
  let [freeX, freeY] = [false, false];
  const px = (r) => [r.left, r.top, r.right, r.bottom].map(Math.round).join(",");
  for (const clip of clips) {
    const x = clip.scrollsX ? clip.content : clip;
    const y = clip.scrollsY ? clip.content : clip;
    const outX = !freeX && (box.left < x.left - 0.5 || box.right > x.right + 0.5);
    const outY = !freeY && (box.top < y.top - 0.5 || box.bottom > y.bottom + 0.5);
    if (outX || outY) cut.push(`${clip.by} (${px(box)} in ${px(clip)})`);
    freeX ||= clip.scrollsX;
    freeY ||= clip.scrollsY;
  }
  return cut;
}

// The focused control's indicator: whether it differs from the unfocused look, its colour's
// contrast against what lies around it (3:1 asked), and whether any ancestor cuts it off.
function focusIndicator(within) {
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  const terminal = element.closest(".xterm");
  const editor = element.closest(".cm-editor");
  const result = {
    element: describe(element),
    outside: within !== null && element.closest(within) === null,
    again: window.__visited.has(element),
    // The terminal and the editor keep Tab for themselves (the shell's completion, indenting).
    keepsTab: terminal !== null || editor !== null,
    // The terminal view marks its focus itself: a solid cursor instead of an outlined one.
    terminal: terminal !== null,
    marked: terminal?.classList.contains("focus") ?? false,
  };
  window.__visited.add(element);
  window.__lastFocused = element;
  // The editor shows its focus around the whole editor, not on its text element.
  const shows = editor ?? element;
  const before = window.__unfocused?.get(shows) ?? null;
  const now = ringStyle(shows);
  const box = shows.getBoundingClientRect();
  if (now.outlineStyle !== "none" && now.outlineWidth > 0 && (before === null || now.outline !== before.outline)) {
    // An outline outside the box lies over the parent's background; one drawn inside, over its own.
    const outside = now.outlineOffset >= 0;
    const behind = backgroundOf(outside ? shows.parentElement : shows);
    const reach = now.outlineOffset + now.outlineWidth;
    const ring = { left: box.left - reach, top: box.top - reach, right: box.right + reach, bottom: box.bottom + reach };
    const clippedBy = cutBy(ring, clipsOf(shows));
    return { ...result, kind: "outline", ratio: contrast(over(parseColor(now.outlineColor), behind), behind), clippedBy };
  }
  if (now.frame !== null && (before === null || now.frame !== before.frame)) {
    // A frame laid over the control's own box, above its content.
    const behind = backgroundOf(shows);
    return { ...result, kind: "frame", ratio: contrast(over(parseColor(now.frameColor), behind), behind), clippedBy: cutBy(box, clipsOf(shows)) };
  }
  if (now.boxShadow !== "none" && (before === null || now.boxShadow !== before.boxShadow)) {
    const colour = parseColor(now.boxShadow.match(/^(rgba?\([^)]*\)|color\([^)]*\))/)?.[1] ?? "");
    const behind = backgroundOf(shows);
    return { ...result, kind: "shadow", ratio: colour ? contrast(over(colour, behind), behind) : 0, clippedBy: [] };
  }
  if (before !== null && now.borderColor !== before.borderColor) {
    const behind = backgroundOf(shows);
    return { ...result, kind: "border", ratio: contrast(over(parseColor(now.borderColor), behind), behind), clippedBy: [] };
  }
  return { ...result, kind: "none", ratio: 0, clippedBy: [] };
}

// Whether the focus has moved since the last look at it: a key press reaches the page a moment
// after it was sent, and the editor takes on its focused look a frame after it has the focus.
function focusMoved() {
  const element = document.activeElement;
  const editor = element?.closest(".cm-editor") ?? null;
  return element !== (window.__lastFocused ?? null) && (editor === null || editor.classList.contains("cm-focused"));
}

// Moves the focus to the control after the current one in the Tab order, for the views that keep
// the Tab key for themselves.
function focusAfterCurrent() {
  const order = tabbable();
  const next = order[order.indexOf(document.activeElement) + 1] ?? null;
  next?.focus();
  return next === null ? null : describe(next);
}

// The part of an element's box that its clips let through; null when nothing of it shows (a row
// scrolled out of its list).
function visibleBox(element) {
  const box = element.getBoundingClientRect();
  let { left, top, right, bottom } = box;
  for (const c of clipsOf(element)) {
    left = Math.max(left, c.left);
    top = Math.max(top, c.top);
    right = Math.min(right, c.right);
    bottom = Math.min(bottom, c.bottom);
  }
  return right - left > 0.5 && bottom - top > 0.5 ? { left, top, right, bottom } : null;
}

// Everything cut off or on top of something else, on the page as shown: each main region and
// visible control inside the window and inside the ancestors that clip it (a scrolling list may
// hold more rows than it shows: those are scrolled to, not cut); no two regions or two controls
// overlapping; no text wider or taller than its box unless it ends in an ellipsis and its full
// text is in a tooltip.
function layoutFaults(regionGroups) {
  const faults = [];
  const overlap = (a, b) => {
    const x = Math.min(a.right, b.right) - Math.max(a.left, b.left);
    const y = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
    return x > 0.5 && y > 0.5;
  };
  const scope = document.querySelector(".dialog") ?? document.body;
  for (const group of regionGroups) {
    const regions = group.flatMap((selector) => [...scope.querySelectorAll(selector)]).filter(shown);
    for (const region of regions) {
      const box = region.getBoundingClientRect();
      if (box.left < -0.5 || box.top < -0.5 || box.right > innerWidth + 0.5 || box.bottom > innerHeight + 0.5) {
        faults.push(`${describe(region)} leaves the window: ${JSON.stringify(box)}`);
      }
    }
    for (let i = 0; i < regions.length; i++) {
      for (let j = i + 1; j < regions.length; j++) {
        if (overlap(regions[i].getBoundingClientRect(), regions[j].getBoundingClientRect())) {
          faults.push(`${describe(regions[i])} overlaps ${describe(regions[j])}`);
        }
      }
    }
  }
  const controls = [...scope.querySelectorAll("button, input, textarea, select, label, [tabindex], [role=tab]")].filter(
    (e) => shown(e) && e.closest(".xterm") === null && e.closest(".cm-editor") === null,
  );
  for (const control of controls) {
    const cut = cutBy(control.getBoundingClientRect(), clipsOf(control));
    if (cut.length > 0) faults.push(`${describe(control)} is cut off by ${cut.join(", ")}`);
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const [a, b] = [controls[i], controls[j]];
      if (a.contains(b) || b.contains(a) || a.control === b || b.control === a) continue;
      const [boxA, boxB] = [visibleBox(a), visibleBox(b)];
      if (boxA && boxB && overlap(boxA, boxB)) faults.push(`${describe(a)} overlaps ${describe(b)}`);
    }
  }
  const texts = new Set();
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (node.data.trim() !== "" && node.parentElement) texts.add(node.parentElement);
  }
  for (const element of texts) {
    if (!shown(element) || element.closest(".xterm, .cm-editor, script, style") !== null) continue;
    const s = getComputedStyle(element);
    if (s.display === "inline") continue;
    const wide = element.scrollWidth > element.clientWidth + 1;
    const tall = element.scrollHeight > element.clientHeight + 1 && s.overflowY !== "auto" && s.overflowY !== "scroll";
    if (!wide && !tall) continue;
    // A name cut short with an ellipsis, in a row or tab whose tooltip tells what it is, is the
    // design; text cut without that is not.
    const byDesign = !tall && s.textOverflow === "ellipsis" && element.closest("[title]") !== null;
    if (!byDesign) {
      faults.push(`${describe(element)} cuts its text (${element.scrollWidth}x${element.scrollHeight} in ${element.clientWidth}x${element.clientHeight})`);
    }
  }
  return faults;
}

const pageFunctions = [
  parseColor, over, luminance, contrast, describe, shown, backgroundOf, opacityOf, paintedContrast, rgbText,
  textContrasts, tabbable, ringStyle, noteUnfocused, notVisited, focusMoved, clipsOf, visibleBox, focusIndicator, focusAfterCurrent, cutBy, layoutFaults, placeholderColour,
];
const names = pageFunctions.map((f) => f.name);
const install = `window.__look = (() => {
${pageFunctions.map(String).join("\n")}
return { ${names.join(", ")} };
})();`;

// Runs one of the page-side functions above in the page and returns its result. The functions
// are sent into the page once.
export async function inPage(app, name, ...args) {
  const call = () =>
    app.session.execute(`return window.__look === undefined ? { missing: true } : { value: window.__look[arguments[0]](...arguments[1]) };`, [name, args]);
  let answer = await call();
  if (answer.missing) {
    await app.session.execute(install);
    answer = await call();
  }
  return answer.value ?? null;
}
