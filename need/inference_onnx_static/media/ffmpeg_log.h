#pragma once
// How much of FFmpeg's own console output a process shows.
namespace media {

// Errors and worse: the worker's and the window's level.
void show_ffmpeg_errors_only();
// Fatal errors only, also in the copy OpenCV sets again when it first opens a video: the command
// line's level unless every detail is asked for.
void show_ffmpeg_fatal_only();
// Nothing at all, also in OpenCV's copy: the command line's level where its own lines alone go
// to standard error.
void show_no_ffmpeg_lines();

}  // namespace media
