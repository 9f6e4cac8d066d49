/* Play-mode rules shared by the transport, the pin and the panel. */
import type { PlayMode } from "../state/types";

/** "oneLoop" and "cloud" exist only with looping on; otherwise playback runs one-shots. */
export const resolveRuntimePlayMode = (mode: PlayMode, looping: boolean): PlayMode =>
  !looping && mode !== "oneShot" ? "oneShot" : mode;

export const isLoopActive = (mode: PlayMode, looping: boolean): boolean => mode !== "oneShot" && looping;
