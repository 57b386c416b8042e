// Every copy and move of the File Panel, by paste or by drop, runs through `transferItems`: the
// back end plans it, the user answers each name conflict, the back end runs it (with a progress
// dialog and Cancel when it is large) and the user learns what was skipped or failed.

import type { Api, Events } from "../../bridge/ipc";
import { formatSize } from "../../core/files";
import type { ItemRef, PlanItem, Resolution, TransferKind, TransferResult, TransferTotals } from "../../core/protocol";
import { askChoice, askChoiceWithCheck, openProgressDialog, showToast, type DialogButton } from "../../kit/ui";
import { messageOf } from "../../kit/errors";

// A job above either limit shows its progress and can be cancelled.
const LARGE_JOB_FILES = 100;
const LARGE_JOB_BYTES = 104_857_600;

/** What a transfer needs from outside the page. */
export interface TransferDependencies {
  backEnd: Pick<Api, "planTransfer" | "runTransfer" | "cancelTransfer">;
  onProgress: Events["onProgress"];
  /** A new job id for each run. */
  newJobId: () => string;
}

/** The answer to one conflict, or "cancel" for the whole transfer. */
export type ConflictAnswer = Resolution | "cancel";

/** Asks one conflict question: the conflicting name and how many conflicts follow it. */
export type AskConflict = (name: string, remaining: number) => Promise<{ value: ConflictAnswer; checked: boolean }>;

const conflictButtons: readonly DialogButton<ConflictAnswer>[] = [
  { label: "Cancel", value: "cancel" },
  { label: "Skip", value: "skip" },
  { label: "Keep both", value: "keepBoth" },
  { label: "Replace", value: "replace", primary: true },
];

/** The conflict dialog as the user sees it. */
export const askConflictDialog: AskConflict = (name, remaining) =>
  askChoiceWithCheck(
    "Name conflict",
    `"${name}" already exists in the target folder.`,
    conflictButtons,
    "cancel",
    remaining > 0 ? `Apply to all (${remaining} more)` : null,
  );

/**
 * The answers for the plan's conflicts, keyed by the item's place in the plan (two items from
 * different folders can share a name, and each is answered on its own); null when cancelled.
 */
export async function askConflicts(
  items: readonly PlanItem[],
  ask: AskConflict = askConflictDialog,
): Promise<Map<number, Resolution> | null> {
  const conflicts = items.flatMap((item, index) => (item.conflict ? [index] : []));
  const answers = new Map<number, Resolution>();
  let forAll: Resolution | null = null;
  for (const [position, index] of conflicts.entries()) {
    if (forAll !== null) {
      answers.set(index, forAll);
      continue;
    }
    const { value, checked } = await ask(items[index]!.name, conflicts.length - position - 1);
    if (value === "cancel") return null;
    answers.set(index, value);
    if (checked) forAll = value;
  }
  return answers;
}

/** One resolution per plan item: the answer for a conflict ("skip" without one), null for the others. */
export function resolutionsFor(items: readonly PlanItem[], answers: ReadonlyMap<number, Resolution>): (Resolution | null)[] {
  return items.map((item, index) => (item.conflict ? (answers.get(index) ?? "skip") : null));
}

/** Whether a job is large enough to show its progress. */
export function isLargeJob(totals: TransferTotals): boolean {
  return totals.files > LARGE_JOB_FILES || totals.bytes > LARGE_JOB_BYTES;
}

const counts = new Intl.NumberFormat();

/** The progress dialog's line: "Copying 12 of 1,234 files (1.0 MB of 9.5 MB)". */
export function progressText(kind: TransferKind, done: TransferTotals, total: TransferTotals): string {
  const verb = kind === "copy" ? "Copying" : "Moving";
  return (
    `${verb} ${counts.format(done.files)} of ${counts.format(total.files)} files ` +
    `(${formatSize(done.bytes)} of ${formatSize(total.bytes)})`
  );
}

/** The parts of the report after a run, in order; none when there is nothing to tell. */
export function summaryParts(result: TransferResult): string[] {
  const parts: string[] = [];
  if (result.canceled) parts.push("The operation was canceled. Items already copied stay in place.");
  if (result.skipped.length > 0) parts.push(`Skipped: ${result.skipped.join(", ")}`);
  if (result.errors.length > 0) parts.push(`Failed:\n${result.errors.join("\n")}`);
  return parts;
}

async function showTransferSummary(result: TransferResult): Promise<void> {
  const parts = summaryParts(result);
  if (parts.length === 0) return;
  await askChoice("Copy and move", parts.join("\n\n"), [{ label: "OK", value: true, primary: true }], true);
}

/** Copies or moves the sources into the target folder; the result, or null when nothing ran. */
export async function transferItems(
  dependencies: TransferDependencies,
  kind: TransferKind,
  sources: ItemRef[],
  target: ItemRef,
  ask: AskConflict = askConflictDialog,
): Promise<TransferResult | null> {
  const { backEnd } = dependencies;
  let plan;
  try {
    plan = await backEnd.planTransfer(kind, sources, target);
  } catch (error) {
    showToast(messageOf(error));
    return null;
  }
  const answers = await askConflicts(plan.items, ask);
  if (answers === null) return null;
  const resolutions = resolutionsFor(plan.items, answers);
  const jobId = dependencies.newJobId();

  let progress: { close: () => void } | null = null;
  let unlisten: (() => void) | null = null;
  // The back end knows a job only once its run has begun, and ignores a cancel before that: a
  // Cancel pressed early is sent again with the job's first progress, and one pressed before the
  // run was even sent keeps it from starting.
  let cancelWanted = false;
  let cancelResent = false;
  const sendCancel = (): void => {
    // Sent without waiting: the run's own answer tells what was done.
    backEnd.cancelTransfer(jobId).catch((error: unknown) => console.warn("cancel failed", error));
  };
  if (isLargeJob(plan.totals)) {
    const verb = kind === "copy" ? "Copying" : "Moving";
    const dialog = openProgressDialog(`${verb} files`, () => {
      cancelWanted = true;
      sendCancel();
    });
    progress = dialog;
    try {
      unlisten = await dependencies.onProgress((event) => {
        if (event.jobId !== jobId) return;
        dialog.update(progressText(kind, event, plan.totals));
        if (cancelWanted && !cancelResent) {
          cancelResent = true;
          sendCancel();
        }
      });
    } catch (error) {
      // The copy still runs and can be cancelled; only its counts are not shown.
      console.warn("progress subscription failed", error);
    }
  }
  let result: TransferResult | null = null;
  try {
    result = cancelWanted
      ? { skipped: [], errors: [], canceled: true, created: [] }
      : await backEnd.runTransfer(jobId, kind, sources, target, resolutions);
  } catch (error) {
    showToast(messageOf(error));
  } finally {
    unlisten?.();
    progress?.close();
  }
  if (result !== null) await showTransferSummary(result);
  return result;
}
