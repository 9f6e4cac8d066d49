// A small 16-bit mono WAV with changing material (tones, noise, silence
// gaps) so the analysis finds a few dozen segments.
import { writeFileSync } from "node:fs";

export function writeTestWav(path, { seconds = 6, rate = 44100 } = {}) {
  const frames = Math.round(seconds * rate);
  const data = Buffer.alloc(frames * 2);
  let seed = 12345;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed / 0xffffffff) * 2 - 1;
  };
  const burst = Math.round(rate * 0.18);
  for (let i = 0; i < frames; i++) {
    const n = Math.floor(i / burst);
    const t = (i % burst) / rate;
    const env = Math.min(1, t * 200) * Math.exp(-t * (4 + (n % 5)));
    const f = 110 * 2 ** (((n * 7) % 24) / 12);
    const v =
      n % 3 === 2 ? noise() * 0.5 : Math.sin(2 * Math.PI * f * t) * 0.7 + Math.sin(2 * Math.PI * f * 2.01 * t) * 0.2;
    data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v * env)) * 32000), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8);
  header.write("fmt ", 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}
