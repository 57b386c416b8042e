// The frame every field of the Details Panel shares: a label above its content.

import { makeElement } from "../../kit/ui";

/** One labelled field of the Details Panel. */
export function detailsField(label: string, ...content: HTMLElement[]): HTMLDivElement {
  return makeElement("div", { class: "dp-field" }, makeElement("div", { class: "dp-label" }, label), ...content);
}
