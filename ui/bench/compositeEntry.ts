// The map's frame drawing, for the browser benchmark's page.
export { createMapCompositor } from "../src/map/composite";
