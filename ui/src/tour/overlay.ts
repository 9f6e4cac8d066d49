/** The tour overlay on driver.js, with the options every tour shares. */
import { driver, type Config, type DriveStep } from "driver.js";
import "driver.js/dist/driver.css";
import "./tour.css";
import type { CreateTourOverlay, TourOverlayOptions } from "./onboarding";
import { anchorSelector } from "./steps";

export const tourPopoverClass = "tarvix-tour";

export function tourOverlayConfig(options: TourOverlayOptions, destroy: () => void): Config {
  const steps: DriveStep[] = options.steps.map((s) => ({
    element: anchorSelector(s.anchor),
    popover: { title: s.title, description: s.description, side: s.side, align: s.align },
  }));
  const config: Config = {
    showProgress: true,
    allowClose: true,
    animate: true,
    prevBtnText: "◀",
    nextBtnText: "▶",
    progressText: "{{current}} of {{total}}",
    popoverClass: tourPopoverClass,
    overlayColor: "rgb(0,1,0,0.8)",
    steps,
  };
  const onCloseClick = options.onCloseClick;
  // With a close callback of its own, driver.js leaves the destroying to it.
  if (onCloseClick)
    config.onCloseClick = () => {
      onCloseClick();
      destroy();
    };
  return config;
}

export const createDriverOverlay: CreateTourOverlay = (options) => {
  // The tour's keys are taken before any control sees them: a focused toggle
  // group or menu would otherwise keep Escape and the arrows from the overlay.
  const onKey = (event: KeyboardEvent) => {
    if (!tour.isActive()) return;
    const step = {
      Escape: () => tour.destroy(),
      ArrowRight: () => tour.moveNext(),
      ArrowLeft: () => tour.movePrevious(),
    }[event.key];
    if (!step) return;
    event.stopPropagation();
    event.preventDefault();
    // The first step has no previous one.
    if (event.key === "ArrowLeft" && tour.isFirstStep()) return;
    step();
  };
  const stopKeys = () => window.removeEventListener("keyup", onKey, true);
  const tour = driver({
    ...tourOverlayConfig(options, () => tour.destroy()),
    onDestroyed: stopKeys,
  });
  return {
    drive: () => {
      window.addEventListener("keyup", onKey, true);
      tour.drive();
    },
    destroy: () => {
      tour.destroy();
      stopKeys();
    },
  };
};
