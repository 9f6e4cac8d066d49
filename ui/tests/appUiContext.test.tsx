import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";
import { useAppUiContext } from "../src/app/AppUiContext";

describe("useAppUiContext", () => {
  it("fails outside the provider", () => {
    expect(() => createRoot(() => useAppUiContext())).toThrow(
      "useAppUiContext must be used within AppUiContextProvider",
    );
  });
});
