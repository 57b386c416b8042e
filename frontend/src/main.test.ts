import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppInfo } from "./core/protocol";
import { start } from "./main";

let root: HTMLElement;
let calls: string[];

beforeEach(() => {
  root = document.createElement("div");
  calls = [];
});

function backEnd(appInfo: () => Promise<AppInfo>, appReady: () => Promise<null> = () => Promise.resolve(null)) {
  return {
    appInfo: () => {
      calls.push("appInfo");
      return appInfo();
    },
    appReady: () => {
      calls.push(`appReady after "${root.textContent ?? ""}"`);
      return appReady();
    },
  };
}

describe("start", () => {
  it("shows the version and the notices, then reports the page ready", async () => {
    const info: AppInfo = {
      version: "0.2.1",
      pwsh: null,
      notices: ["A data file could not be read and was set aside: settings.json"],
      measure: null,
    };
    await start(root, backEnd(() => Promise.resolve(info)));

    expect(root.querySelector("h1")?.textContent).toBe("Quorvane v0.2.1");
    expect([...root.querySelectorAll("li")].map((item) => item.textContent)).toStrictEqual(info.notices);
    expect(calls).toStrictEqual([
      "appInfo",
      'appReady after "Quorvane v0.2.1A data file could not be read and was set aside: settings.json"',
    ]);
  });

  it("shows the window also when the back end could not be asked", async () => {
    await start(root, backEnd(() => Promise.reject(new Error("Unknown command: app_info"))));

    expect(root.textContent).toBe("QuorvaneUnknown command: app_info");
    expect(calls).toStrictEqual(["appInfo", 'appReady after "QuorvaneUnknown command: app_info"']);
  });

  it("a refused ready report does not fail the start", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const info: AppInfo = { version: "0.2.1", pwsh: "/usr/bin/pwsh", notices: [], measure: null };

    await expect(
      start(root, backEnd(() => Promise.resolve(info), () => Promise.reject(new Error("Main window missing.")))),
    ).resolves.toBeUndefined();
    expect(root.querySelector("ul")).toBeNull();
    expect(logged).toHaveBeenCalled();
  });
});
