/* The update check: pill, modal, schedule, install and restart. */
import type { Shell } from "../shell";
import { createUpdateController } from "./controller";

export { UpdatePill } from "./UpdatePill";
export { createUpdateController, type UpdateController } from "./controller";

/** The controller over the page's shell; status lines go to `setStatus`. */
export function createShellUpdateController(shell: Shell, setStatus: (text: string) => void) {
  return createUpdateController({
    check: (timeout) => shell.updater.check(timeout),
    restart: () => shell.process.restart(),
    loadStore: (path) => shell.store.load(path),
    listen: (event, callback) => shell.listen(event, callback),
    setStatus,
  });
}
