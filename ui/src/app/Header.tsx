import { Show } from "solid-js";
import { appSignals } from "../state/appSignals";
import { headerTagline, makerSiteUrl } from "../state/constants";

/** `openUrl` opens the maker's site outside the window. */
export function AppHeader(props: { openUrl: (url: string) => Promise<void> }) {
  const { app } = appSignals;
  const openMakerSite = (event: MouseEvent) => {
    event.preventDefault();
    props.openUrl(makerSiteUrl).catch((error) => console.error("Failed to open the maker's site", error));
  };
  return (
    <header class="app-header stencil-bg">
      <a class="app-header__logo-link" href={makerSiteUrl} target="_blank" rel="noreferrer" onClick={openMakerSite}>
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
