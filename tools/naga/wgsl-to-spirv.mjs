// Translates one WGSL compute shader to SPIR-V and writes it as a C++ source
// defining `const std::uint32_t <symbol>[]` and `<symbol>_words`, and the
// binary module beside it (<output.cpp> with .spv) for spirv-val.
// Usage: node wgsl-to-spirv.mjs <input.wgsl> <output.cpp> <namespace> <symbol>
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { NagaError, parseWgsl, validate, writeSpirv } from "naga-wasm";

const [input, output, namespace, symbol] = process.argv.slice(2);
if (!input || !output || !namespace || !symbol) {
  console.error("usage: wgsl-to-spirv.mjs <input.wgsl> <output.cpp> <namespace> <symbol>");
  process.exit(2);
}

let words;
try {
  const module = parseWgsl(readFileSync(input, "utf8"));
  const info = validate(module);
  words = writeSpirv(module, info, { flags: { debug: false } });
  info.free();
  module.free();
} catch (error) {
  const text = error instanceof NagaError ? error.formatted : String(error);
  console.error(`${input}: WGSL translation failed\n${text}`);
  process.exit(1);
}

const lines = [];
for (let i = 0; i < words.length; i += 8) {
  lines.push(
    "    " +
      Array.from(words.subarray(i, i + 8), (w) => "0x" + w.toString(16).padStart(8, "0") + "u").join(", ") +
      ",",
  );
}
const source = `// Generated from ${input.split("/").pop()} by tools/naga/wgsl-to-spirv.mjs; do not edit.
#include <cstddef>
#include <cstdint>

namespace ${namespace} {
extern const std::uint32_t ${symbol}[] = {
${lines.join("\n")}
};
extern const std::size_t ${symbol}_words = ${words.length};
} // namespace ${namespace}
`;
writeFileSync(output.replace(/\.cpp$/, "") + ".spv", Buffer.from(words.buffer, words.byteOffset, words.byteLength));
writeFileSync(output + ".tmp", source);
renameSync(output + ".tmp", output);
