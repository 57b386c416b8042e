// The page's bridge module, bundled by bridge_bench.mjs and brought into the running program's page:
// the benchmarks call the back end with the very code the page runs, each call taking the road the
// page's own would take.

import { api } from "../../frontend/src/bridge/ipc";

window.__benchApi = api;
