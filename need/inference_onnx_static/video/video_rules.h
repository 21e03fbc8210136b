#pragma once
#include <string>

namespace inference_onnx_static {

// The video job's pure decisions, kept apart from files and windows so they can be checked alone.

// "<output_path>/output(video).mp4", joined as text with a forward slash.
std::string produced_video_path(const std::string& output_path);

// A quarter of a source side, rounded to the nearest integer with ties to the even one.
int preview_side(int source_side);

// Milliseconds rounded to 5 decimals in their shortest form with at least one digit after
// the point (35.12346, 40.0); below 0.0001 the exponent form "7e-05" is used, as Python's
// float repr does. Values of 1e16 and more are not expected and print in fixed form.
std::string format_model_time(double ms);

// Threads for the model in a video job on this many cores, as its thread plan gives them.
// Always a number: left to choose, the library pins one thread to every core, ignoring the
// process's affinity.
int video_model_threads(int available_cores);

// The carriage-return progress text of frame i: "\r<i>/<frame_count> : <ms> ms".
std::string progress_text(int i, int frame_count, double ms);

}  // namespace inference_onnx_static

namespace inference_onnx_static {

// The capture's frame count as an integer, fraction dropped; a value no int can hold (a hostile
// header) or not a number reads as 0, as a count the capture cannot report does.
int reported_frame_count(double reported);

}  // namespace inference_onnx_static
