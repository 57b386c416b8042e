// The page's start-up: fetches what the App shell needs, builds it, and has the window shown;
// and the diagnostics that the measurement runs read from the page.

import type { Api } from "../../bridge/ipc";
import { afterNextPaint } from "../../kit/frames";
import { applyThemeMode } from "../../kit/theme";
import type { TerminalCounters } from "../terminal/terminal";
import { AppShell, type ShellApi, type ShellDependencies } from "./app_shell";
import { inBackground } from "../../kit/errors";

/** The back-end commands of the start-up, besides the shell's own. */
export type AppApi = ShellApi & Pick<Api, "appInfo" | "workfolders" | "loadSession" | "settings" | "appReady">;

/** The page's diagnostics, read by the measurement runs. */
export interface Diagnostics extends TerminalCounters {
  heapAtBootMB: number;
  bootAtMs: number;
  heapAtReadyMB: number;
  readyAtMs: number;
}

declare global {
  interface Window {
    quorvaneDiag: Diagnostics;
  }
}

window.quorvaneDiag = {
  fits: 0,
  resizes: 0,
  dataEvents: 0,
  dataChars: 0,
  replays: 0,
  replayChars: 0,
  parsedChars: 0,
  firstOutputAtMs: 0,
  heapAtBootMB: 0,
  bootAtMs: 0,
  heapAtReadyMB: 0,
  readyAtMs: 0,
};

// WebKit does not report its script heap (performance.memory exists only in Chromium's engine).
function heapInUseMB(): number {
  const memory = (performance as Performance & { memory?: { usedJSHeapSize: number } }).memory;
  return memory === undefined ? 0 : Math.round(memory.usedJSHeapSize / 1_048_576);
}

/** What the start-up needs: the App shell's dependencies with the start-up commands. */
export interface AppDependencies extends Omit<ShellDependencies, "api"> {
  api: AppApi;
  /** Completes when a terminal view has first taken in output. */
  firstTerminalOutput: Promise<void>;
  /** Tells the window shell that the first terminal output is on screen. */
  reportFirstOutputShown: () => Promise<void>;
  /** Tells the window shell that the restored active tab is usable on screen. */
  reportTabUsable: () => Promise<void>;
}

/** Starts the page: fetches what the shell needs and builds it, then has the window shown, also when that failed. */
export async function startApp(root: HTMLElement, dependencies: AppDependencies): Promise<AppShell | null> {
  const diagnostics = window.quorvaneDiag;
  diagnostics.heapAtBootMB = heapInUseMB();
  diagnostics.bootAtMs = Math.round(performance.now());
  const backEnd = dependencies.api;
  let shell: AppShell | null = null;
  try {
    const [info, workfolders, session, settings] = await Promise.all([
      backEnd.appInfo(),
      backEnd.workfolders(),
      backEnd.loadSession(),
      backEnd.settings(),
    ]);
    // Reported at every start, measurement mode or not: the window shell notes them only when
    // QUORVANE_MEASURE is set, so that a benchmark can time a start like a user's own.
    const { firstTerminalOutput, reportFirstOutputShown } = dependencies;
    inBackground("Reporting the first terminal output", firstTerminalOutput.then(afterNextPaint).then(reportFirstOutputShown));
    applyThemeMode(settings.themeMode);
    shell = new AppShell(root, { info, workfolders, session, settings }, dependencies);
    await shell.start();
    const { reportTabUsable } = dependencies;
    inBackground("Reporting the active tab usable", shell.activeTabUsable().then(afterNextPaint).then(reportTabUsable));
    diagnostics.heapAtReadyMB = heapInUseMB();
    diagnostics.readyAtMs = Math.round(performance.now());
  } catch (error) {
    console.error("startup failed", error);
    shell?.destroy();
    shell = null;
    document.body.textContent = `Quorvane could not start: ${String(error)}`;
  }
  try {
    await backEnd.appReady();
  } catch (error) {
    console.error("app ready failed", error);
  }
  return shell;
}
