/*
 * Audio files dropped onto the window: the page's own drag events and the
 * shell's native drop notifications, both installed at once. A second report
 * of the same drop finds `busy` already set and does nothing.
 */
import type { Listen, Unlisten } from "../shell";

export const dropIgnoredStatus = "Drop ignored: supported formats are WAV, AIF/AIFF, FLAC.";
export const dropUnresolvedStatus = "Drop failed: could not resolve file path.";
export const overlayClearMs = 40;

/** The shell's native notifications (payload {paths, position}). */
export const NativeDropEvent = {
  enter: "drag-enter",
  over: "drag-over",
  drop: "drag-drop",
  leave: "drag-leave",
} as const;

export const isSupportedAudioPath = (path: string) => /\.(wav|aif|aiff|flac)$/i.test(path);

/** The first file URI of a "text/uri-list", percent-decoded; null when there is none. */
export function pathFromUriList(list: string): string | null {
  const line = list
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l !== "" && !l.startsWith("#"));
  if (!line || !line.startsWith("file://")) return null;
  const rest = line.slice("file://".length);
  try {
    return decodeURIComponent(rest);
  } catch {
    return rest;
  }
}

interface DropData {
  types?: ArrayLike<string> | readonly string[];
  files?: ArrayLike<{ path?: unknown }>;
  getData?(format: string): string;
}

type DragLike = Pick<Event, "preventDefault" | "stopPropagation"> & { dataTransfer?: DropData | null };

const carriesFiles = (e: DragLike) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

/** The path a page drop names: the first file's own path, else the URI list. */
export function pathFromDrop(data: DropData | null | undefined): string | null {
  const first = data?.files?.[0];
  if (first && typeof first.path === "string" && first.path !== "") return first.path;
  return pathFromUriList(data?.getData?.("text/uri-list") ?? "");
}

type Timer = ReturnType<typeof setTimeout> | null;

export interface FileDropInput {
  busy(): boolean;
  setDropTargetActive(active: boolean): void;
  setStatus(text: string): void;
  claimNextSourceSlot(): number;
  loadSelectionIntoSlot(path: string, slot: number): Promise<void> | void;
  getOverlayClearTimer(): Timer;
  setOverlayClearTimer(timer: Timer): void;
}

export interface FileDropEnv {
  listen: Listen;
  target: Pick<Window, "addEventListener" | "removeEventListener">;
}

export function installFileDrop(input: FileDropInput, env: FileDropEnv) {
  let enters = 0;

  const clearTimer = () => {
    const t = input.getOverlayClearTimer();
    if (t !== null) clearTimeout(t);
    input.setOverlayClearTimer(null);
  };

  const handleDroppedPath = (path: string | null | undefined) => {
    if (input.busy()) return;
    if (!path) {
      input.setStatus(dropUnresolvedStatus);
      return;
    }
    if (!isSupportedAudioPath(path)) {
      input.setStatus(dropIgnoredStatus);
      return;
    }
    const slot = input.claimNextSourceSlot();
    void Promise.resolve(input.loadSelectionIntoSlot(path, slot)).catch((error) =>
      console.error("Loading the dropped file failed:", error),
    );
  };

  const suppressExternalDrop = (e: DragLike) => {
    e.preventDefault();
    e.stopPropagation();
    if (!carriesFiles(e)) return;
    clearTimer();
    input.setDropTargetActive(true);
  };

  const handleDragEnter = (e: DragLike) => {
    e.preventDefault();
    e.stopPropagation();
    if (!carriesFiles(e)) return;
    clearTimer();
    enters += 1;
    input.setDropTargetActive(true);
  };

  const handleDragLeave = (e: DragLike) => {
    e.preventDefault();
    e.stopPropagation();
    if (!carriesFiles(e)) return;
    enters = Math.max(0, enters - 1);
    if (enters > 0) return;
    clearTimer();
    input.setOverlayClearTimer(
      setTimeout(() => {
        input.setOverlayClearTimer(null);
        input.setDropTargetActive(false);
      }, overlayClearMs),
    );
  };

  const handleWindowBlur = () => {
    enters = 0;
    input.setDropTargetActive(false);
  };

  const handleExternalDrop = (e: DragLike) => {
    suppressExternalDrop(e);
    enters = 0;
    input.setDropTargetActive(false);
    if (input.busy()) return;
    handleDroppedPath(pathFromDrop(e.dataTransfer));
  };

  const page: [string, (e: never) => void][] = [
    ["dragenter", handleDragEnter],
    ["dragover", suppressExternalDrop],
    ["dragleave", handleDragLeave],
    ["drop", handleExternalDrop],
    ["blur", handleWindowBlur],
  ];
  for (const [type, handler] of page) env.target.addEventListener(type, handler as EventListener);

  // Linux has one native source, the web view's drag signals, which cover the whole window.
  const native: [string, (payload: unknown) => void][] = [
    [NativeDropEvent.enter, () => input.setDropTargetActive(true)],
    [NativeDropEvent.over, () => input.setDropTargetActive(true)],
    [NativeDropEvent.leave, () => input.setDropTargetActive(false)],
    [
      NativeDropEvent.drop,
      (payload) => {
        input.setDropTargetActive(false);
        const paths = (payload as { paths?: unknown } | null)?.paths;
        const first = Array.isArray(paths) ? paths.find((p) => typeof p === "string") : undefined;
        handleDroppedPath(typeof first === "string" ? first : null);
      },
    ],
  ];
  let warned = false;
  const subscriptions: Promise<Unlisten | null>[] = native.map(([name, handler]) =>
    env.listen(name, handler).catch(() => {
      if (!warned) console.warn("[drag-drop] webview handler unavailable");
      warned = true;
      return null;
    }),
  );

  // Start-up keeps only this one disposer, so it also removes the page listeners.
  const cleanupNativeDrop = () => {
    for (const [type, handler] of page) env.target.removeEventListener(type, handler as EventListener);
    clearTimer();
    for (const s of subscriptions) void s.then((unlisten) => unlisten?.());
  };

  return {
    suppressExternalDrop,
    handleExternalDrop,
    handleDragEnter,
    handleDragLeave,
    handleWindowBlur,
    cleanupNativeDrop,
  };
}
