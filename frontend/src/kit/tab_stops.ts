// Where Tab goes inside a modal dialog: round its own controls, never into the page behind it.
// The web view moves the focus between the controls itself; only at the ends of the dialog, or
// when the focus is somewhere else, does the dialog say where it goes.

const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex], [contenteditable]";

function isStop(element: HTMLElement): boolean {
  if (element.tabIndex < 0 || element.closest("[hidden]") !== null) {
    return false;
  }
  if (element instanceof HTMLInputElement && element.type === "hidden") {
    return false;
  }
  return !(element as HTMLButtonElement | HTMLInputElement).disabled;
}

// A group of radio buttons is one stop: its checked button, or its first when none is checked.
function radioGroupOf(element: Element): HTMLInputElement[] | null {
  if (!(element instanceof HTMLInputElement) || element.type !== "radio" || element.name === "") {
    return null;
  }
  const scope = element.form ?? element.ownerDocument;
  return [...scope.querySelectorAll<HTMLInputElement>("input[type=radio]")].filter((radio) => radio.name === element.name);
}

function groupStop(group: HTMLInputElement[]): HTMLInputElement | undefined {
  return group.find((radio) => radio.checked) ?? group[0];
}

/** The controls Tab stops at inside `container`, in document order. */
export function tabStops(container: Element): HTMLElement[] {
  const stops: HTMLElement[] = [];
  for (const element of container.querySelectorAll<HTMLElement>(FOCUSABLE)) {
    if (!isStop(element)) {
      continue;
    }
    const group = radioGroupOf(element);
    if (group !== null && groupStop(group) !== element) {
      continue;
    }
    stops.push(element);
  }
  return stops;
}

/**
 * Where Tab (or Shift+Tab when `backwards`) must take the focus so that it stays inside
 * `container`: its first or last stop when the focus is outside it or on its last or first stop,
 * the container itself when it has no stop (a progress dialog whose Cancel was pressed); null
 * when the web view's own move stays inside.
 */
export function tabWrapTarget(container: HTMLElement, active: Element | null, backwards: boolean): HTMLElement | null {
  const stops = tabStops(container);
  const first = stops[0];
  const last = stops.at(-1);
  if (first === undefined || last === undefined) {
    return container;
  }
  if (active === null || !container.contains(active)) {
    return backwards ? last : first;
  }
  const group = radioGroupOf(active);
  const current = group === null ? active : groupStop(group);
  if (backwards && current === first) {
    return last;
  }
  if (!backwards && current === last) {
    return first;
  }
  return null;
}
