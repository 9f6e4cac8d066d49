import { Show } from "solid-js";
import { appSignals } from "../state/appSignals";
import { headerTagline, makerSiteUrl } from "../state/constants";

export function AppHeader() {
  const { app } = appSignals;
  return (
    <header class="app-header stencil-bg">
      <a href={makerSiteUrl} target="_blank" rel="noreferrer">
        <img class="vqm-logo" src="/vqm_logo.svg" alt="Quorvath logo" />
      </a>
      <h1 class="app-header__title">Tarvix</h1>
      <div class="app-header__divider" />
      <div class="app-header__meta">
        <span class="app-header__version">
          <Show when={app.appVersion() !== ""}>v{app.appVersion()}</Show>
        </span>
        <span class="app-header__subtitle">{headerTagline}</span>
      </div>
    </header>
  );
}
