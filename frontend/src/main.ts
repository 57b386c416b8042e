// The page's start until the App shell takes over: it shows which version runs and what
// start-up has to say, then lets the back end show the window.

import { api, type Api } from "./bridge/ipc";

/** Fills the root with the version and the start-up notices, then reports the page ready; the window is shown even when the back end could not be asked. */
export async function start(root: HTMLElement, backEnd: Pick<Api, "appInfo" | "appReady">): Promise<void> {
  const heading = document.createElement("h1");
  root.replaceChildren(heading);
  try {
    const info = await backEnd.appInfo();
    heading.textContent = `Quorvane v${info.version}`;
    if (info.notices.length > 0) {
      const list = document.createElement("ul");
      for (const notice of info.notices) {
        const item = document.createElement("li");
        item.textContent = notice;
        list.append(item);
      }
      root.append(list);
    }
  } catch (error) {
    heading.textContent = "Quorvane";
    const message = document.createElement("p");
    message.textContent = error instanceof Error ? error.message : String(error);
    root.append(message);
  }
  try {
    await backEnd.appReady();
  } catch (error) {
    console.error("The window could not be shown.", error);
  }
}

const root = document.getElementById("app");
if (root !== null) {
  void start(root, api);
}
