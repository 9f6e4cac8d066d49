// Stand-in for the interface while ui/dist is not built: sizes the window as
// the interface does, then shows that commands answer and events arrive.
const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
const invoke = (cmd, args = {}) =>
  bridge ? bridge.postMessage({ cmd, args }) : Promise.reject(new Error("no window transport"));
const log = (message) => invoke("plugin:log|log", { level: 3, message: "placeholder: " + message });
const status = document.getElementById("status");
const show = (text) => { status.textContent = text; };

window.addEventListener("tarvix:event", (e) => {
  log("event " + e.detail.event + " " + JSON.stringify(e.detail.payload));
  show("event " + e.detail.event);
});

(async () => {
  try {
    await invoke("plugin:window|set_background_color", { color: "#222" });
    await invoke("plugin:window|set_size", { value: { width: 800, height: 500 } });
    await invoke("plugin:window|set_min_size", { value: { width: 640, height: 400 } });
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
