#pragma once
#include <string>

namespace inference_onnx_static {

// The console lines a worker prints, made in one place.

// Milliseconds rounded to 5 decimals in their shortest form with at least one digit after
// the point (35.12346, 40.0); below 0.0001 the exponent form "7e-05" is used, as Python's
// float repr does. Values of 1e16 and more are not expected and print in fixed form.
std::string format_model_time(double ms);

// The carriage-return progress text of frame i: "\r<i>/<frame_count> : <ms> ms".
std::string progress_text(int i, int frame_count, double ms);

}  // namespace inference_onnx_static
