// What the page-level benchmarks share: their statistics, the machine's load, the text a
// terminal prints in them, and the bundles of the page's own modules they bring into the page.

import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..");

/** The script of one entry in bench/page with the page's modules it imports, to run in the page. */
export async function pageBundle(entry) {
  const { build } = createRequire(join(root, "frontend", "package.json"))("esbuild");
  const result = await build({
    entryPoints: [join(root, "bench", "page", entry)],
    bundle: true,
    format: "iife",
    target: "es2022",
    write: false,
    logLevel: "warning",
    define: { __PLATFORM__: JSON.stringify("linux") },
  });
  return result.outputFiles[0].text;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
};

export const percentile = (values, p) =>
  [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((p / 100) * values.length))];

export const loadAverage = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

/** The median with min–max, for a line of a report. */
export const spread = (values, unit) =>
  `${median(values).toFixed(1)} ${unit} (${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)})`;

/** Lines of printable ASCII of varied length, as build logs look, at least `bytes` long; the console makes each LF a CR LF. */
export function outputText(bytes) {
  const lines = [];
  let size = 0;
  for (let seed = 1; size < bytes; seed = (seed * 1103515245 + 12345) % 2 ** 31) {
    const line = "x".repeat(20 + (seed % 100));
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n") + "\n";
}

/** Lines as source files have them, of varied length, to just under `bytes`. */
export function sourceText(bytes) {
  const lines = [];
  let size = 0;
  for (let n = 1; ; n++) {
    const line = `${"    ".repeat(n % 4)}const value${n} = compute(${n}, "${"abcdefghij".repeat(n % 7)}"); // line ${n}`;
    if (size + line.length + 1 > bytes) break;
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join("\n") + "\n";
}

/** The web process of the program: its child named WebKitWebProcess. */
export function webProcess(pid) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (parent === pid && stat.includes("(WebKitWebProces")) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

const ticksPerSecond = 100;

/** The processor time a process's threads have used so far, in ms: its main thread's and the others' together. */
export function processorTimes(pid) {
  const times = { main: 0, others: 0 };
  for (const thread of readdirSync(`/proc/${pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${pid}/task/${thread}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // utime and stime, the 14th and 15th fields of the line.
      const ms = ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
      times[Number(thread) === pid ? "main" : "others"] += ms;
    } catch {
      // ended meanwhile: its time is lost to the figure
    }
  }
  return times;
}

/** A process's resident memory, and its peak since the last reset (see /proc/PID/clear_refs), in MiB. */
export function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const kib = (field) => Number(status.match(new RegExp(`${field}:\\s+(\\d+)`))[1]);
  return { rss: kib("VmRSS") / 1024, peak: kib("VmHWM") / 1024 };
}
