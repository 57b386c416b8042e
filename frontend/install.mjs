// Installs the front end's packages with `npm ci` when node_modules is missing or older than the
// package files, and keeps a stamp file in the caller's build folder that changes only when the
// installed packages do, so that a build redoes the page only then. Every build folder shares
// the one node_modules: the build runs this under a lock.
//
//   node install.mjs <stamp> [npm]

import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const [stamp, npm = "npm"] = process.argv.slice(2);
if (stamp === undefined) {
  console.error("usage: node install.mjs <stamp> [npm]");
  process.exit(2);
}

function modified(file) {
  try {
    return statSync(file).mtimeMs;
  } catch {
    return undefined;
  }
}

// npm ci writes its own record of what it installed last.
const record = path.join(here, "node_modules", ".package-lock.json");
const inputs = ["package.json", "package-lock.json", ".npmrc"].map((name) => modified(path.join(here, name)) ?? 0);
const installed = modified(record);
if (installed === undefined || installed < Math.max(...inputs)) {
  const result = spawnSync(npm, ["ci", "--no-audit", "--no-fund"], { cwd: here, stdio: "inherit" });
  if (result.status !== 0) {
    console.error(result.error?.message ?? "npm ci failed.");
    process.exit(1);
  }
}

// The stamp holds a digest of that record, rewritten only when it differs: a reinstall of the
// same packages (as the test script's own npm ci) leaves the stamp, and so the built page, alone.
let recorded;
try {
  recorded = readFileSync(record);
} catch {
  console.error("npm ci left no node_modules/.package-lock.json.");
  process.exit(1);
}
const digest = createHash("sha256").update(recorded).digest("hex");
let stamped = "";
try {
  stamped = readFileSync(stamp, "utf8");
} catch {
  // No stamp yet: this build folder has not seen the packages.
}
if (stamped !== digest) {
  mkdirSync(path.dirname(stamp), { recursive: true });
  writeFileSync(stamp, digest);
}
