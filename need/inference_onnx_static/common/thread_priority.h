#pragma once

namespace inference_onnx_static {

// How much nicer than the model's threads the helper threads of a video job run.
constexpr int kHelperNiceness = 10;

// Lowers the calling thread's scheduling priority by kHelperNiceness, so that where cores are
// short the model's threads, which every frame waits for, go first and the helpers fill the
// gaps between its operators. Only this thread changes; it keeps the lower priority to its end.
// A speed-up only: where the system refuses, the thread runs on as it was (false).
bool lower_this_thread_priority() noexcept;

// The calling thread's nice value.
int this_thread_niceness();

}  // namespace inference_onnx_static
