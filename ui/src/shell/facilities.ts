/*
 * Typed wrappers of the shell facilities the interface may call. Each goes
 * through the one invoke of the transport under its "plugin:<name>|<command>"
 * key; the argument records below are the contract with the native side.
 */

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevelValue = (typeof LogLevel)[keyof typeof LogLevel];

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  /** Shown where the shell's dialog has room for it. */
  description?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface ConfirmOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

export type OpenDialog = (options?: OpenDialogOptions) => Promise<string | string[] | null>;
export type SaveDialog = (options?: SaveDialogOptions) => Promise<string | null>;
export type ConfirmDialog = (message: string, options?: ConfirmOptions) => Promise<boolean>;

export interface AppWindow {
  readonly label: string;
  setBackgroundColor(color: string): Promise<void>;
  setAlwaysOnTop(value: boolean): Promise<void>;
  setResizable(value: boolean): Promise<void>;
  setMaximizable(value: boolean): Promise<void>;
  setClosable(value: boolean): Promise<void>;
  /** Inner size in logical points. */
  setSize(width: number, height: number): Promise<void>;
  /** Minimum inner size in logical points. */
  setMinSize(width: number, height: number): Promise<void>;
}

export interface SettingsStore {
  readonly path: string;
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  has(key: string): Promise<boolean>;
  keys(): Promise<string[]>;
  save(): Promise<void>;
}

/** An offered update: its version, date and notes, and the way to install it. */
export interface UpdateHandle {
  readonly rid: number;
  readonly version: string;
  readonly date?: string;
  readonly body?: string;
  /** Downloads, verifies and installs the update; rejects with the reason. */
  downloadAndInstall(): Promise<void>;
}

const done = async (p: Promise<unknown>): Promise<void> => {
  await p;
};

/** What the shell fixed on the page before it ran (see transport.ts). */
export interface ShellInfo {
  os?: { platform?: string };
}

export function makeFacilities(invoke: Invoke, info: () => ShellInfo | undefined = () => undefined) {
  const windowCall = (label: string, command: string, value: unknown) =>
    done(invoke(`plugin:window|${command}`, { label, value }));

  const getWindow = (label = "main"): AppWindow => ({
    label,
    setBackgroundColor: (color) => windowCall(label, "set_background_color", color),
    setAlwaysOnTop: (value) => windowCall(label, "set_always_on_top", value),
    setResizable: (value) => windowCall(label, "set_resizable", value),
    setMaximizable: (value) => windowCall(label, "set_maximizable", value),
    setClosable: (value) => windowCall(label, "set_closable", value),
    setSize: (width, height) => windowCall(label, "set_size", { type: "Logical", width, height }),
    setMinSize: (width, height) => windowCall(label, "set_min_size", { type: "Logical", width, height }),
  });

  // A store is opened once and then named by the resource id the shell gives.
  const loadStore = async (path: string): Promise<SettingsStore> => {
    const rid = await invoke("plugin:store|load", { path });
    if (typeof rid !== "number") throw new Error(`store ${path} could not be opened`);
    return {
      path,
      async get<T>(key: string) {
        const answer = await invoke("plugin:store|get", { rid, key });
        // [value, exists]
        if (Array.isArray(answer) && answer.length === 2 && typeof answer[1] === "boolean") {
          return (answer[1] ? answer[0] : undefined) as T | undefined;
        }
        return (answer === null ? undefined : answer) as T | undefined;
      },
      set: (key, value) => done(invoke("plugin:store|set", { rid, key, value })),
      delete: async (key) => Boolean(await invoke("plugin:store|delete", { rid, key })),
      has: async (key) => Boolean(await invoke("plugin:store|has", { rid, key })),
      keys: async () => {
        const keys = await invoke("plugin:store|keys", { rid });
        return Array.isArray(keys) ? keys.map(String) : [];
      },
      save: () => done(invoke("plugin:store|save", { rid })),
    };
  };

  const open: OpenDialog = async (options = {}) =>
    (await invoke("plugin:dialog|open", { ...options })) as string | string[] | null;
  const save: SaveDialog = async (options = {}) =>
    ((await invoke("plugin:dialog|save", { ...options })) as string | null) ?? null;
  const confirm: ConfirmDialog = async (message, { okLabel, cancelLabel, ...rest } = {}) =>
    Boolean(
      await invoke("plugin:dialog|confirm", {
        message,
        ...rest,
        ...(okLabel === undefined ? {} : { okButtonLabel: okLabel }),
        ...(cancelLabel === undefined ? {} : { cancelButtonLabel: cancelLabel }),
      }),
    );
  const message = (text: string, options: { title?: string; kind?: ConfirmOptions["kind"] } = {}) =>
    done(invoke("plugin:dialog|message", { message: text, ...options }));

  const optionalText = (value: unknown) => (typeof value === "string" ? value : undefined);
  const checkForUpdate = async (timeout: number): Promise<UpdateHandle | null> => {
    const answer = (await invoke("plugin:updater|check", { timeout })) as Record<string, unknown> | null;
    if (answer === null || typeof answer !== "object") return null;
    const rid = Number(answer.rid);
    return {
      rid,
      version: String(answer.version ?? ""),
      date: optionalText(answer.date),
      body: optionalText(answer.body),
      downloadAndInstall: () => done(invoke("plugin:updater|download_and_install", { rid })),
    };
  };

  return {
    app: {
      version: async () => String(await invoke("plugin:app|version", {})),
    },
    os: {
      // The shell hands the platform to the page as a value; the command is the fallback.
      platform: async () => {
        const known = info()?.os?.platform;
        return typeof known === "string" && known !== "" ? known : String(await invoke("plugin:os|platform", {}));
      },
    },
    log: {
      write: (level: LogLevelValue, text: string) => done(invoke("plugin:log|log", { level, message: text })),
    },
    window: { getCurrent: () => getWindow("main") },
    positioner: {
      moveWindow: (position: "Center") => done(invoke("plugin:positioner|move_window", { position })),
    },
    webview: {
      setZoom: (value: number) => done(invoke("plugin:webview|set_webview_zoom", { label: "main", value })),
    },
    store: { load: loadStore },
    dialog: { open, save, confirm, message },
    opener: {
      openUrl: (url: string) => done(invoke("plugin:opener|open_url", { url })),
      openPath: (path: string) => done(invoke("plugin:opener|open_path", { path })),
      revealItemInDir: (path: string) => done(invoke("plugin:opener|reveal_item_in_dir", { path })),
    },
    updater: { check: checkForUpdate },
    process: {
      restart: () => done(invoke("plugin:process|restart", {})),
      exit: (code = 0) => done(invoke("plugin:process|exit", { code })),
    },
  };
}

export type Facilities = ReturnType<typeof makeFacilities>;
