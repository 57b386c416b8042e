// Records for the tests of the modules that show Workfolders: complete, with nothing set but
// what a test names.

import type { Workfolder } from "./protocol";

/** A Workfolder with its folder under /home/ada, named `name`. */
export function workfolderRecord(id: string, name: string, color: string | null = null): Workfolder {
  return {
    id,
    name,
    path: `/home/ada/${name}`,
    color,
    links: { repo: "", project: "", drive: "" },
    description: "",
    todo: "",
    exclude: [],
    showHidden: false,
  };
}
