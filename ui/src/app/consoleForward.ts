/** Mirrors console output into the shell's log, at the matching level. */
import { LogLevel, type LogLevelValue } from "../shell/facilities";

const levels: Record<"log" | "debug" | "info" | "warn" | "error", LogLevelValue> = {
  log: LogLevel.Trace,
  debug: LogLevel.Debug,
  info: LogLevel.Info,
  warn: LogLevel.Warn,
  error: LogLevel.Error,
};

function argumentText(arg: unknown): string {
  if (typeof arg === "string") return arg;
  // JSON would write an Error as "{}" and lose it.
  if (arg instanceof Error)
    return arg.stack && arg.stack.includes(arg.message) ? arg.stack : `${arg.name}: ${arg.message}`;
  try {
    const json = JSON.stringify(arg);
    if (json !== undefined) return json;
  } catch {
    // not writable as JSON (cycle, BigInt): plain string form below
  }
  return String(arg);
}

/** The forwarded line: the arguments joined by single spaces. */
export const consoleLine = (args: readonly unknown[]): string => args.map(argumentText).join(" ");

export function installConsoleForwarding(
  write: (level: LogLevelValue, message: string) => Promise<unknown>,
  target: Console = console,
): () => void {
  const originals = new Map<keyof typeof levels, (...args: unknown[]) => void>();
  let forwarding = false;
  for (const method of Object.keys(levels) as (keyof typeof levels)[]) {
    const original = target[method].bind(target) as (...args: unknown[]) => void;
    originals.set(method, target[method] as (...args: unknown[]) => void);
    target[method] = (...args: unknown[]) => {
      original(...args);
      // A failing log write must not log again.
      if (forwarding) return;
      forwarding = true;
      try {
        write(levels[method], consoleLine(args)).catch(() => {});
      } catch {
        // the shell is unavailable; the console line stands on its own
      } finally {
        forwarding = false;
      }
    };
  }
  return () => {
    for (const [method, original] of originals) target[method] = original;
  };
}
