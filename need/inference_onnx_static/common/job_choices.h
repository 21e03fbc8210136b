#pragma once

namespace inference_onnx_static {

// What a worker job's three integer codes ask for, read once where the job comes in; below that
// the engine speaks only of these.

// The code mode: 0 a video job, any other value an image job.
enum class JobMode { video, images };
// The code color: 0 green, 1 blue, 2 the window's alpha position; any other value is kept apart,
// since only code 2 gives a video job its transparent videos (both give black behind the video,
// and pictures with transparency in an image job).
enum class JobBackground { green, blue, alpha, other };
// The code model: 0 model one, any other value model two (image jobs only).
enum class ImageModel { one, two };

JobMode job_mode(int mode);
JobBackground job_background(int color);
ImageModel image_model(int model);

// The number the console's model line and the pixel limits take: 0 model one, 1 model two.
inline int model_number(ImageModel model) {
    return model == ImageModel::one ? 0 : 1;
}

// The background as a colour code again, for the records that name it by code (a segmented
// job's manifest; one code for every other value).
inline int background_number(JobBackground background) {
    switch (background) {
        case JobBackground::green:
            return 0;
        case JobBackground::blue:
            return 1;
        case JobBackground::alpha:
            return 2;
        case JobBackground::other:
            break;
    }
    return 3;
}

}  // namespace inference_onnx_static
