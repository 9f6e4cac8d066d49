/*
 * The cosine gradient "orange-magenta-blue" of the markers and the contour
 * levels: channel k at t is clamp(a + b·cos(2π(c·t + d)), 0, 1). Shared by
 * the page and the contour worker, so it imports nothing.
 */
type Coefficients = readonly [number, number, number];

const gradients: Record<string, { a: Coefficients; b: Coefficients; c: Coefficients; d: Coefficients }> = {
  "orange-magenta-blue": {
    a: [0.821, 0.328, 0.242],
    b: [0.659, 0.481, 0.896],
    c: [0.612, 0.34, 0.296],
    d: [2.82, 3.026, -0.273],
  },
};

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

/** The three channels in [0, 1]; an unknown name uses the default gradient. */
export function gradientAt(name: string, t: number): [number, number, number] {
  const g = gradients[name] ?? gradients["orange-magenta-blue"];
  const channel = (k: number) => clamp01(g.a[k] + g.b[k] * Math.cos(2 * Math.PI * (g.c[k] * t + g.d[k])));
  return [channel(0), channel(1), channel(2)];
}

/** A marker's fill: the channels times 255, not rounded. */
export function markerFill(name: string, t: number): string {
  const [r, g, b] = gradientAt(name, t);
  return `rgb(${r * 255},${g * 255},${b * 255})`;
}
