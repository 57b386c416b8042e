// Which PowerShell the terminal journeys run: the real PowerShell 7 that scripts/setup installs
// into the checkout's .tools/bin (its pwsh puts the Claude Code beside it first on PATH), or, on a
// machine without the .NET SDK, the stand-ins in tests/fixtures. Each journey file says which.

import { existsSync } from "node:fs";
import { delimiter, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const tools = join(root, ".tools", "bin");
const fixtures = join(root, "tests", "fixtures");

function onPath(name) {
  return (process.env.PATH ?? "").split(delimiter).some((folder) => folder.startsWith("/") && existsSync(join(folder, name)));
}

/** { real, env }: whether the real PowerShell runs, and the environment that puts it first on PATH. */
export function shellUnderTest() {
  if (existsSync(join(tools, "pwsh"))) {
    console.log(`terminals: the real PowerShell 7 and Claude Code from ${tools}`);
    return { real: true, env: { PATH: `${tools}:${process.env.PATH}` } };
  }
  // Setup leaves this note where it found no .NET SDK; without it, dotnet means setup is due.
  if (!existsSync(join(tools, "..", "no-dotnet-sdk")) && onPath("dotnet")) {
    throw new Error(`the .NET SDK is here but PowerShell 7 is not installed in ${tools}: run scripts/setup`);
  }
  console.log(`terminals: no .NET SDK, the stand-ins from ${fixtures}`);
  return { real: false, env: { PATH: `${fixtures}:${process.env.PATH}` } };
}
