// The overview drawing as it was before its colour runs were kept: the
// colour computed for every bin on every drawing. The benchmark's reference.
import { overviewColor, type StripContext } from "../src/waveform/draw";

export function drawOverviewPerBin(
  ctx: StripContext,
  overview: readonly number[],
  W: number,
  H: number,
  colorMap: string,
): void {
  const K = Math.floor(overview.length / 2);
  const mid = H / 2;
  let colour = -1;
  for (let i = 0; i < K; i++) {
    const [r, g, b] = overviewColor(colorMap, K === 1 ? 0 : i / (K - 1));
    const key = (r << 16) | (g << 8) | b;
    if (key !== colour) {
      colour = key;
      ctx.fillStyle = `rgb(${r},${g},${b})`;
    }
    const min = (Number(overview[2 * i]) || 0) * 0.95;
    const max = (Number(overview[2 * i + 1]) || 0) * 0.95;
    const top = mid - max * mid;
    const bottom = mid - min * mid;
    const x0 = (i / K) * W;
    const x1 = ((i + 1) / K) * W + 1;
    ctx.fillRect(x0, Math.min(top, bottom), x1 - x0, Math.max(1, Math.abs(top - bottom)));
  }
  ctx.strokeStyle = "rgba(250,235,215,0.1)";
  ctx.lineWidth = 1;
  ctx.strokeRect(0.5, 0.5, W - 1, H - 1);
}
