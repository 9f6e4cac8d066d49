// Stand-in for the interface while ui/dist is not built: sizes the window as
// the interface does, then shows that commands answer and events arrive.
// Works over the window's message handler and over the loopback bridge.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
const token = new URLSearchParams(location.search).get("token") || "";
const query = "?token=" + encodeURIComponent(token);

async function invoke(cmd, args = {}) {
  if (handler) return handler.postMessage({ cmd, args });
  const response = await fetch("/invoke/" + encodeURIComponent(cmd) + query, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if ("error" in body) throw new Error(body.error);
  return body.ok;
}

const log = (message) => invoke("plugin:log|log", { level: 3, message: "placeholder: " + message });
const status = document.getElementById("status");
const show = (text) => { status.textContent = text; };
const received = (event, payload) => {
  log("event " + event + " " + JSON.stringify(payload));
  show("event " + event + " " + JSON.stringify(payload));
};

const menuEvents = ["new-session", "load-session", "save-session", "update-check", "view-font-size-up",
  "view-font-size-down", "view-zoom-reset", "restart-onboarding-tour", "placeholder-test"];
if (handler) {
  window.addEventListener("tarvix:event", (e) => received(e.detail.event, e.detail.payload));
} else {
  const source = new EventSource("/events" + query);
  for (const name of menuEvents)
    source.addEventListener(name, (e) => received(name, JSON.parse(e.data)));
}

(async () => {
  try {
    await invoke("plugin:window|set_background_color", { label: "main", value: "#222" });
    await invoke("plugin:window|set_size", { label: "main", value: { type: "Logical", width: 800, height: 500 } });
    await invoke("plugin:window|set_min_size", { label: "main", value: { type: "Logical", width: 640, height: 400 } });
    await invoke("plugin:positioner|move_window", { position: "Center" });
    const version = await invoke("plugin:app|version");
    log("version " + version);
    try {
      await invoke("plugin:window|set_title", { value: "x" });
      log("set_title accepted");
    } catch (e) {
      log("set_title refused");
    }
    try {
      const answer = await invoke("ping", { value: 7 });
      log("ping answered " + JSON.stringify(answer));
    } catch (e) {
      log("ping failed " + (e && e.message));
    }
    show("ready v" + version);
    log("ready");
  } catch (e) {
    show("start-up failed: " + (e && e.message));
  }
})();
