// An X server of its own for the benchmarks that run a window.
import { spawn } from "node:child_process";

/** An X server of its own (`xvfb`, a screen of `size`, e.g. "1920x1080"); answers its display and process. */
export async function startXvfb(xvfb, size) {
  const x = spawn(xvfb, ["-displayfd", "3", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    x.on("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return { display, x };
}
