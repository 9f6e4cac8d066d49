/*
 * Postcards: saving a snapshot of pin, view, layout and realtime settings
 * with a thumbnail, recalling it (store first, then the engine in a fixed
 * order, then audio), and renaming, deleting and replacing.
 */
import { batch, createSignal, untrack } from "solid-js";
import type { Backend } from "../backend/commands";
import type { Point } from "../backend/types";
import type { ViewportState } from "../map/viewport";
import type { AppSignals } from "../state/appSignals";
import { markFlatEnvelope } from "../realtime/windowTables";
import { sourceSlotCount } from "../state/constants";
import type { AppliedOversamplingMode, PlayMode } from "../state/types";
import { fileNameOf } from "../transport/pans";
import { errorText } from "../transport/settingsSequence";
import { captureLayoutSettings, recallLayoutSettings, type GridAccess } from "./layout";
import {
  formatPostcardLabel,
  formatPostcardTimestamp,
  newPostcardId,
  postcardSlotsOf,
  withPostcard,
  type PostcardRecord,
} from "./record";
import {
  applyResolved,
  captureRealtimeSettings,
  envelopeNeedsDefault,
  fourEntries,
  resolveRealtimeSettings,
} from "./settings";
import { capturePostcardThumbnail as captureThumbnail } from "./thumbnail";

type Options = { skipLoopingRefresh: boolean };

export interface ContourHooks {
  holdContourFollowForFrame(): unknown;
  resetContourFollowTrack(): unknown;
  syncContourFollowNow(): unknown;
}

export interface EnvelopeHooks {
  applyWindowPreset(id: string, options: Options): unknown;
  loadWindowTableFromPath(path: string, label: string, options: Options): unknown;
}

export interface PostcardInput {
  appSignals: AppSignals;
  backend: Pick<Backend, "audio" | "playback">;
  viewport: {
    viewport(): ViewportState;
    setViewportState(partial: Partial<ViewportState>): void;
    worldToScreen(x: number, y: number): [number, number];
  };
  getCanvasRef: () => HTMLCanvasElement | undefined;
  canvasScale: () => number | undefined;
  devicePixelRatio: () => number | undefined;
  makeCanvas: (width: number, height: number) => HTMLCanvasElement;
  renderStatic: () => unknown;
  updatePin: (pin: Point, width: number, height: number, options: { disableLoopSmoothing: boolean }) => unknown;
  dialToRate: (dial: number) => number;
  applyOversamplingMode: (mode: AppliedOversamplingMode) => unknown;
  startAudio: (mode?: PlayMode, looping?: boolean) => unknown;
  envelope: EnvelopeHooks;
  contour: ContourHooks;
  grid: GridAccess;
  nextFrame: () => Promise<void>;
  now: () => number;
}

/** An error as postcard log lines show it: its stack or message, a text as it is, else JSON. */
export const describeError = (error: unknown): string =>
  error instanceof Error ? (error.stack ?? error.message) : errorText(error);

const skip: Options = { skipLoopingRefresh: true };

export const postcardStatus = {
  noPin: "Drop the pin on the map to save a postcard.",
  noThumbnail: "Unable to capture postcard thumbnail.",
} as const;

export function makePostcardHandlers(input: PostcardInput) {
  const { appSignals, backend, grid, contour, envelope } = input;
  const { analysis, transport, window: win, map, postcards } = appSignals;
  const [postcardsDrawerOpen, setPostcardsDrawerOpen] = createSignal(false);

  // The store holds only the records this feature writes.
  const postcardSlots = () => postcardSlotsOf(postcards.postcards() as PostcardRecord[]);

  const capturePostcardThumbnail = (): string | null =>
    untrack(() => {
      try {
        return captureThumbnail({
          canvas: input.getCanvasRef(),
          pinOnScreen: () => {
            const pin = map.pinPosition();
            return pin ? input.viewport.worldToScreen(pin[0], pin[1]) : null;
          },
          devicePixelRatio: input.devicePixelRatio,
          canvasScale: input.canvasScale,
          makeCanvas: input.makeCanvas,
        });
      } catch (error) {
        // A canvas that cannot be read (or drawn) gives no thumbnail.
        console.error("[postcards] thumbnail capture failed:", describeError(error));
        return null;
      }
    });

  const savePostcardSnapshot = (options: { replaceId?: string; preserveLabel?: string } = {}) =>
    untrack(() => {
      if (!input.getCanvasRef()) return;
      const pin = map.pinPosition();
      if (!pin) {
        analysis.setStatus(postcardStatus.noPin);
        return;
      }
      const thumbnail = capturePostcardThumbnail();
      if (thumbnail === null) {
        analysis.setStatus(postcardStatus.noThumbnail);
        return;
      }
      const now = input.now();
      const v = input.viewport.viewport();
      const record: PostcardRecord = {
        id: options.replaceId ?? newPostcardId(now),
        label: options.preserveLabel ?? formatPostcardLabel(now),
        timestamp: now,
        pin: { x: pin[0], y: pin[1] },
        viewport: { offset_x: v.offsetX, offset_y: v.offsetY, zoom: v.zoom, min_zoom: v.minZoom, max_zoom: v.maxZoom },
        layoutSettings: captureLayoutSettings(grid),
        realtimeSettings: captureRealtimeSettings(appSignals),
        selectedIdx: analysis.selectedIdx(),
        thumbnail,
      };
      batch(() => {
        postcards.setPostcards((list) => withPostcard(list as PostcardRecord[], record));
        postcards.setActivePostcardId(record.id);
      });
    });

  const restoreDefaultEnvelope = async () => {
    batch(() => {
      markFlatEnvelope(win);
      win.setWindowDuration(0.5);
      win.setUseSegmentDuration(false);
      win.setWindowDurationDeviation(0);
      win.setSegmentBurnFades(true);
    });
    const logged = (name: string) => (error: unknown) => console.error(`${name} failed:`, describeError(error));
    void backend.playback.setWindowMorph(0).catch(logged("set_window_morph"));
    void backend.playback.setWindowDuration(0.5).catch(logged("set_window_duration"));
    void backend.playback.setWindowUseSegmentDuration(false).catch(logged("set_window_use_segment_duration"));
    void backend.playback.setWindowDurationDeviation(0).catch(logged("set_window_duration_deviation"));
    void backend.playback.setSegmentBurnFades(true).catch(logged("set_segment_burn_fades"));
    try {
      await envelope.applyWindowPreset("flat", skip);
    } catch (error) {
      console.error("[postcards] default envelope restore failed:", describeError(error));
    }
  };

  const recallEnvelope = async (stored: Record<string, unknown> | null) => {
    if (envelopeNeedsDefault(stored)) await restoreDefaultEnvelope();
    if (!stored) return;
    try {
      const preset = stored.window_preset_active_id;
      const file = stored.window_table_path;
      if (typeof preset === "string" && preset !== "") {
        await envelope.applyWindowPreset(preset, skip);
      } else if (typeof file === "string" && file !== "") {
        win.setWindowPresetActiveId(null);
        await envelope.loadWindowTableFromPath(file, fileNameOf(file), skip);
      } else {
        await restoreDefaultEnvelope();
      }
    } catch (error) {
      console.error("[postcards] envelope recall failed, using fallback:", describeError(error));
      await restoreDefaultEnvelope();
    }
  };

  /** Recall step 6: the realtime values into the engine, in order; the first failure stops the rest. */
  const sendRealtime = async (r: Record<string, unknown>) => {
    const a = backend.audio;
    const p = backend.playback;
    const n = (key: string) => r[key] as number;
    const b = (key: string) => r[key] as boolean;
    const steps: (() => unknown)[] = [
      () => a.setLoopMode(r.loopMode as "forward" | "pingpong"),
      () => a.setLoopOverlap(b("loopOverlap")),
      () => p.setCloudMode(r.playMode === "cloud"),
      () => p.setCloudDensity(n("cloudDensity")),
      () => p.setCloudCost(n("cloudCost")),
      () => p.setCloudIris(n("cloudIris")),
      () => p.setDelayDiv(n("delayDiv")),
      () => p.setDelayTone(n("delayTone")),
      () => p.setDelayFeedback(n("delayFeedback")),
      () => p.setDelayMix(n("delayMix")),
      () => p.setReverbSend(n("reverbSend")),
      () => p.setReverbMix(n("reverbMix")),
      () => a.setSpatialisationMode(r.spatialisation as "asFile"),
      () => a.setBpmAlign(b("snapToGrid")),
      () => a.setGlobalBpm(n("gridBpm")),
      () => (b("snapToGrid") ? a.resyncBpmGrid() : undefined),
      // Through the rate rule: above 48 kHz output the mode stays "1x".
      () => input.applyOversamplingMode(r.oversamplingMode as AppliedOversamplingMode),
      () => a.setLimiterEnabled(b("limiterEnabled")),
      () => p.setWindowMorph(n("windowMorph")),
      () => p.setWindowDuration(n("windowDuration")),
      () => p.setWindowUseSegmentDuration(b("useSegmentDuration")),
      () => p.setWindowDurationDeviation(n("windowDurationDeviation")),
      () => p.setSegmentBurnFades(b("segmentBurnFades")),
      () => p.setOutputAttenuation(n("outputAttenDb")),
      () => a.setStereoWidth(n("stereoWidth")),
    ];
    try {
      for (const step of steps) await step();
    } catch (error) {
      console.error("[postcards] realtime recall command failed", describeError(error));
    }
  };

  const recallPostcard = async (id: string): Promise<void> => {
    const postcard = untrack(postcards.postcards).find((p) => p.id === id) as PostcardRecord | undefined;
    if (!postcard) return;
    const pin: Point | null =
      Number.isFinite(postcard.pin?.x) && Number.isFinite(postcard.pin?.y) ? [postcard.pin.x, postcard.pin.y] : null;
    const stored = postcard.realtimeSettings ?? null;

    // 1. Active, sequencer held, pin and view.
    postcards.setActivePostcardId(postcard.id);
    contour.holdContourFollowForFrame();
    contour.resetContourFollowTrack();
    if (pin) map.setPinPosition(pin);
    const v = postcard.viewport;
    if (v) {
      input.viewport.setViewportState({
        offsetX: v.offset_x,
        offsetY: v.offset_y,
        zoom: v.zoom,
        minZoom: v.min_zoom,
        maxZoom: v.max_zoom,
      });
    }

    // 2. Grid layout.
    if (postcard.layoutSettings) untrack(() => recallLayoutSettings(grid, postcard.layoutSettings!));

    const resolved = stored ? resolveRealtimeSettings(appSignals, stored) : null;

    // 3. Contour sequencer.
    if (resolved) {
      batch(() => applyResolved(appSignals, resolved, 3));
      contour.resetContourFollowTrack();
      contour.syncContourFollowNow();
    }

    // 4. Envelope.
    await recallEnvelope(stored);

    if (resolved) {
      // 5. The store.
      batch(() => applyResolved(appSignals, resolved, 5));
      // 6. The engine.
      await sendRealtime(resolved);
      // 7. Layer rates, four of them; a failure goes on with the next.
      const dials = fourEntries(stored?.layer_rates, 0.5);
      for (let slot = 0; slot < sourceSlotCount; slot++) {
        try {
          await backend.audio.setLayerRate(slot, input.dialToRate(dials[slot]));
        } catch (error) {
          console.error("[postcards] set_layer_rate recall failed", describeError(error));
        }
      }
    }

    // 8. Selection and audio.
    const idx = postcard.selectedIdx;
    analysis.setSelectedIdx(Number.isInteger(idx) && (idx as number) >= 0 ? idx : null);
    if (!untrack(transport.audioRunning) && resolved) {
      try {
        await input.startAudio(resolved.playMode as PlayMode, resolved.looping as boolean);
      } catch (error) {
        console.error("[postcards] startAudio on recall failed:", describeError(error));
      }
    }

    // 9. The pin placed without glide, next frame.
    await input.nextFrame();
    if (pin && input.getCanvasRef()) {
      const { width, height } = untrack(input.viewport.viewport);
      input.updatePin(pin, width, height, { disableLoopSmoothing: true });
      input.renderStatic();
    }
  };

  const renamePostcard = (id: string, text: string) => {
    const label = String(text ?? "").trim();
    if (!label) return;
    postcards.setPostcards((list) => list.map((p) => (p.id === id ? { ...p, label } : p)));
  };

  const deletePostcard = (id: string) =>
    batch(() => {
      postcards.setPostcards((list) => list.filter((p) => p.id !== id));
      if (untrack(postcards.activePostcardId) === id) postcards.setActivePostcardId(null);
    });

  const replacePostcard = (id: string) => {
    const existing = untrack(postcards.postcards).find((p) => p.id === id);
    if (existing) savePostcardSnapshot({ replaceId: existing.id, preserveLabel: existing.label });
  };

  return {
    capturePostcardThumbnail,
    savePostcardSnapshot,
    recallPostcard,
    renamePostcard,
    deletePostcard,
    replacePostcard,
    formatPostcardTimestamp,
    formatPostcardLabel,
    postcardSlots,
    postcardsDrawerOpen,
    togglePostcardsDrawer: () => setPostcardsDrawerOpen((open) => !open),
    closePostcardsDrawer: () => setPostcardsDrawerOpen(false),
    openPostcardMenu: (slot: number, x: number, y: number) => postcards.setPostcardMenu({ slot, x, y }),
    closePostcardMenu: () => postcards.setPostcardMenu(null),
  };
}

export type PostcardHandlers = ReturnType<typeof makePostcardHandlers>;
