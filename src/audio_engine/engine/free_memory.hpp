#pragma once
// Gives memory the process has freed back to the system. The allocator keeps
// freed blocks in per-thread pools, and a pool never shrinks below a block
// still in use, so what a burst of window tables or an engine's buffers
// once took would stay resident for good.
namespace audio_engine {

// Off the render thread only: it takes the allocator's pool locks.
void return_free_memory();

} // namespace audio_engine
