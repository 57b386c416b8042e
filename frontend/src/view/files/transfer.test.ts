import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PlanItem, TransferPlan, TransferProgress, TransferResult } from "../../core/protocol";
import { askConflicts, progressText, resolutionsFor, summaryParts, transferItems, type AskConflict, type ConflictAnswer, type TransferDependencies } from "./transfer";

const item = (name: string, conflict: boolean): PlanItem => ({ name, dir: false, missing: false, conflict, unchanged: false });

// Answers conflict questions from a script and records what was asked.
function scripted(answers: [ConflictAnswer, boolean][]): { ask: AskConflict; asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    ask: (name, remaining) => {
      asked.push(`${name} (${remaining} more)`);
      const [value, checked] = answers.shift() ?? ["cancel", false];
      return Promise.resolve({ value, checked });
    },
  };
}

describe("conflict questions", () => {
  it("asks each conflict on its own, also when two items share a name", async () => {
    const items = [item("a.txt", true), item("b.txt", false), item("a.txt", true)];
    const { ask, asked } = scripted([
      ["replace", false],
      ["keepBoth", false],
    ]);
    const answers = await askConflicts(items, ask);
    expect(asked).toEqual(["a.txt (1 more)", "a.txt (0 more)"]);
    expect(resolutionsFor(items, answers!)).toEqual(["replace", null, "keepBoth"]);
  });

  it("takes a ticked answer for all the conflicts after it without asking", async () => {
    const items = [item("x", true), item("y", true), item("z", true)];
    const { ask, asked } = scripted([["skip", true]]);
    const answers = await askConflicts(items, ask);
    expect(asked).toEqual(["x (2 more)"]);
    expect(resolutionsFor(items, answers!)).toEqual(["skip", "skip", "skip"]);
  });

  it("cancels the whole transfer on Cancel", async () => {
    const { ask } = scripted([
      ["replace", false],
      ["cancel", false],
    ]);
    expect(await askConflicts([item("x", true), item("y", true)], ask)).toBeNull();
  });

  it("skips a conflict that has no answer and leaves other items without one", () => {
    expect(resolutionsFor([item("x", true), item("y", false)], new Map())).toEqual(["skip", null]);
  });
});

describe("texts", () => {
  it("counts progress with digit grouping and sizes for people", () => {
    expect(progressText("copy", { files: 12, bytes: 1024 }, { files: 1234, bytes: 10 * 1024 * 1024 })).toBe(
      `Copying 12 of ${(1234).toLocaleString()} files (1.0 KB of 10.0 MB)`,
    );
    expect(progressText("move", { files: 0, bytes: 0 }, { files: 1, bytes: 5 })).toBe("Moving 0 of 1 files (0 bytes of 5 bytes)");
  });

  it("reports cancelled, skipped and failed items in that order, and nothing for a clean run", () => {
    const clean: TransferResult = { skipped: [], errors: [], canceled: false, created: ["a"] };
    expect(summaryParts(clean)).toEqual([]);
    expect(summaryParts({ skipped: ["a", "b"], errors: ["x: full", "y: denied"], canceled: true, created: [] })).toEqual([
      "The operation was canceled. Items already copied stay in place.",
      "Skipped: a, b",
      "Failed:\nx: full\ny: denied",
    ]);
  });
});

describe("transferItems", () => {
  let calls: string[];
  let plan: TransferPlan;
  let progress: ((event: TransferProgress) => void) | null;
  let finishRun: (result: TransferResult) => void;
  let failRun: (error: Error) => void;
  let dependencies: TransferDependencies;

  beforeEach(() => {
    document.body.replaceChildren(Object.assign(document.createElement("div"), { id: "toasts" }));
    calls = [];
    progress = null;
    plan = { items: [item("a", false)], totals: { files: 1, bytes: 10 } };
    dependencies = {
      backEnd: {
        planTransfer: vi.fn((kind) => {
          calls.push(`plan ${kind}`);
          return Promise.resolve(plan);
        }),
        runTransfer: vi.fn((jobId, kind, _sources, _target, resolutions) => {
          calls.push(`run ${jobId} ${kind} ${JSON.stringify(resolutions)}`);
          return new Promise<TransferResult>((resolve, reject) => {
            finishRun = resolve;
            failRun = reject;
          });
        }),
        cancelTransfer: vi.fn((jobId) => {
          calls.push(`cancel ${jobId}`);
          return Promise.resolve(null);
        }),
      },
      onProgress: (callback) => {
        progress = callback;
        return Promise.resolve(() => {
          calls.push("unlisten");
          progress = null;
        });
      },
      newJobId: () => "job-1",
    };
  });

  afterEach(() => {
    document.body.replaceChildren();
  });

  const sources = [{ workfolderId: "w", path: "a" }];
  const target = { workfolderId: "w", path: "t" };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const dialogText = () => [...document.querySelectorAll(".dialog")].map((dialog) => dialog.textContent);

  it("runs a small job without a dialog and gives its result", async () => {
    const running = transferItems(dependencies, "copy", sources, target);
    await settle();
    expect(document.querySelector(".dialog")).toBeNull();
    finishRun({ skipped: [], errors: [], canceled: false, created: ["t/a"] });
    expect((await running)?.created).toEqual(["t/a"]);
    expect(calls).toEqual(["plan copy", 'run job-1 copy [null]']);
  });

  it("shows progress for a job of more than 100 files, cancels through it, and reports the cancel", async () => {
    plan = { items: [item("big", false)], totals: { files: 101, bytes: 0 } };
    const running = transferItems(dependencies, "move", sources, target);
    await settle();
    expect(dialogText()).toEqual(["Moving filesStarting…Cancel"]);
    progress!({ jobId: "other", files: 99, bytes: 0 });
    progress!({ jobId: "job-1", files: 5, bytes: 2048 });
    expect(document.querySelector(".dialog [role=status]")?.textContent).toBe("Moving 5 of 101 files (2.0 KB of 0 bytes)");
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    expect(calls).toContain("cancel job-1");
    finishRun({ skipped: [], errors: [], canceled: true, created: [] });
    await settle();
    expect(calls).toContain("unlisten");
    expect(dialogText()).toEqual(["Copy and moveThe operation was canceled. Items already copied stay in place.OK"]);
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    expect((await running)?.canceled).toBe(true);
  });

  it("sends an early cancel again with the job's first progress, once", async () => {
    plan = { items: [item("big", false)], totals: { files: 101, bytes: 0 } };
    const running = transferItems(dependencies, "copy", sources, target);
    await settle();
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    progress!({ jobId: "job-1", files: 1, bytes: 1 });
    progress!({ jobId: "job-1", files: 2, bytes: 2 });
    expect(calls.filter((call) => call.startsWith("cancel"))).toEqual(["cancel job-1", "cancel job-1"]);
    finishRun({ skipped: [], errors: [], canceled: true, created: [] });
    await settle();
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    await running;
  });

  it("does not start a run cancelled before it was sent", async () => {
    plan = { items: [item("big", false)], totals: { files: 101, bytes: 0 } };
    let subscribed!: (unlisten: () => void) => void;
    dependencies.onProgress = () => new Promise((resolve) => (subscribed = resolve));
    const running = transferItems(dependencies, "copy", sources, target);
    await settle();
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    subscribed(() => {});
    await settle();
    document.querySelector<HTMLButtonElement>(".dialog button")!.click();
    expect((await running)?.canceled).toBe(true);
    expect(calls.some((call) => call.startsWith("run"))).toBe(false);
  });

  it.each([
    [100, 104_857_600, false],
    [100, 104_857_601, true],
    [101, 0, true],
  ])("with %i files and %i bytes shows progress: %s", async (files, bytes, shown) => {
    plan = { items: [item("a", false)], totals: { files, bytes } };
    const running = transferItems(dependencies, "copy", sources, target);
    await settle();
    expect(document.querySelector(".dialog") !== null).toBe(shown);
    finishRun({ skipped: [], errors: [], canceled: false, created: [] });
    await running;
  });

  it("toasts a planning failure and runs nothing", async () => {
    dependencies.backEnd.planTransfer = () => Promise.reject(new Error("The target is inside a source."));
    expect(await transferItems(dependencies, "move", sources, target)).toBeNull();
    expect(document.querySelector(".toast")?.textContent).toBe("The target is inside a source.");
    expect(calls).toEqual([]);
  });

  it("toasts a run failure, closes the progress dialog and gives nothing", async () => {
    plan = { items: [item("a", false)], totals: { files: 500, bytes: 0 } };
    const running = transferItems(dependencies, "copy", sources, target);
    await settle();
    failRun(new Error("No space left on device (os error 28)"));
    expect(await running).toBeNull();
    expect(document.querySelector(".dialog")).toBeNull();
    expect(calls).toContain("unlisten");
    expect(document.querySelector(".toast")?.textContent).toBe("No space left on device (os error 28)");
  });

  it("runs nothing when a conflict is cancelled", async () => {
    plan = { items: [item("a", true)], totals: { files: 1, bytes: 1 } };
    const { ask } = scripted([["cancel", false]]);
    expect(await transferItems(dependencies, "copy", sources, target, ask)).toBeNull();
    expect(calls).toEqual(["plan copy"]);
  });
});
