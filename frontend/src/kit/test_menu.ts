// For tests of what opens a menu: its buttons as a user finds them, by text or by label.

/** The open menu's button with this text or accessible label; throws when there is none. */
export function menuButton(label: string): HTMLButtonElement {
  const button = [...document.querySelectorAll<HTMLButtonElement>(".menu button")].find(
    (candidate) => candidate.textContent === label || candidate.getAttribute("aria-label") === label,
  );
  if (button === undefined) {
    throw new Error(`no menu button ${label}`);
  }
  return button;
}
