import { render } from "solid-js/web";
import { App } from "./app/App";
import { installConsoleForwarding } from "./app/consoleForward";
import { getShell } from "./shell";
import { appSignals } from "./state/appSignals";
import "./theme/fonts.css";
import "./theme/theme.css";

// The store exists before anything mounts (importing it builds it).
void appSignals;
const shell = getShell();
installConsoleForwarding((level, message) => shell.log.write(level, message));
// Uncaught errors reach the shell's log through the forwarded console too.
window.addEventListener("error", (event) => console.error("Uncaught error:", event.error ?? event.message));
window.addEventListener("unhandledrejection", (event) => console.error("Unhandled rejection:", event.reason));

const root = document.getElementById("root");
if (root) render(() => <App shell={shell} />, root);
