// For tests of what shows toasts: a page with nothing but the toast column, and the toasts shown.

/** Empties the page and gives it the toast column. */
export function pageWithToasts(): void {
  document.body.replaceChildren();
  const column = document.createElement("div");
  column.id = "toasts";
  document.body.append(column);
}

/** The texts of the toasts shown, oldest first. */
export function toasts(): string[] {
  return [...document.querySelectorAll("#toasts .toast")].map((toast) => toast.textContent ?? "");
}
