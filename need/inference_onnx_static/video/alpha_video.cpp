#include "video/alpha_video.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <utility>

#include "common/background_task.h"
#include "common/pending_output.h"
#include "common/thread_plan.h"
#include "media/media_handles.h"
#include "media/sound_converter.h"

namespace inference_onnx_static {

namespace {

struct ScalerFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFree>;

using Options = std::vector<std::pair<const char*, const char*>>;

// A video encoder and its settings.
struct VideoEncoder {
    const char* name;
    Options options;
};

// One transparent file: its encoder for a frame size, its pixels and its sound.
struct ClipFormat {
    const char* name;
    VideoEncoder (*encoder)(cv::Size size);
    AVPixelFormat pixels;
    AVPixelFormat colour_planes;  // the same without alpha: the first three planes
    int alpha_type;               // OpenCV's type of the alpha plane
    double alpha_max;
    const char* sound_encoder;
    // The muxer's identifiers made from the content instead of drawn at random, so one job
    // gives one file: WebM's segment and track identifiers are random otherwise.
    bool repeatable = false;
};

// ProRes 4444 with alpha ("ap4h"). prores_aw encodes it about three times faster than
// prores_ks but takes even widths only.
VideoEncoder prores_4444(cv::Size size) {
    if (size.width % 2 == 0) return {"prores_aw", {{"profile", "4"}, {"vendor", "apl0"}}};
    return {"prores_ks", {{"profile", "4444"}, {"alpha_bits", "16"}, {"vendor", "apl0"}}};
}

// VP9 with alpha; the real-time settings keep pace with the model. Threads split the frame by
// tile columns only: row-based threading made the bytes depend on the thread count.
VideoEncoder vp9_alpha(cv::Size) {
    return {
        "libvpx-vp9",
        {{"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "0"}, {"crf", "18"}, {"b", "0"}}};
}

// Editors take ProRes with PCM sound; browsers take VP9 with Opus.
const ClipFormat kMov{"output(alpha).mov",
                      prores_4444,
                      AV_PIX_FMT_YUVA444P10LE,
                      AV_PIX_FMT_YUV444P10LE,
                      CV_16U,
                      1023.0,
                      "pcm_s16le",
                      false};
const ClipFormat kWebm{"output(alpha).webm",
                       vp9_alpha,
                       AV_PIX_FMT_YUVA420P,
                       AV_PIX_FMT_YUV420P,
                       CV_8U,
                       255.0,
                       "libopus",
                       true};

// What the source says about its pictures and sound.
struct SourceFacts {
    AVRational rate{0, 1};
    int64_t origin = 0;  // the first picture's time, AV_TIME_BASE units
    bool has_sound = false;
};

SourceFacts read_source(const std::string& path) {
    const media::Input input = media::open_input(path);
    const int video =
        media::check(av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                     "no pictures in " + path);
    const AVStream* stream = input->streams[video];
    SourceFacts facts;
    const AVRational guessed = av_guess_frame_rate(input.get(), input->streams[video], nullptr);
    const FrameRate rate = exact_frame_rate(
        {stream->avg_frame_rate.num, stream->avg_frame_rate.den}, {guessed.num, guessed.den});
    if (rate.num <= 0) throw media::Error("cannot tell the frame rate of " + path);
    facts.rate = AVRational{rate.num, rate.den};
    if (stream->start_time != AV_NOPTS_VALUE)
        facts.origin = av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q);
    const int audio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (audio < 0 && audio != AVERROR_STREAM_NOT_FOUND)
        media::check(audio, "cannot look for the sound of " + path);
    facts.has_sound = audio >= 0;
    return facts;
}

// The model's planes at one frame's size.
struct Planes {
    const float* data = nullptr;  // R, G, B, alpha planes one after the other
    int width = 0, height = 0;
};

}  // namespace

class AlphaVideos::Clip {
  public:
    Clip(const ClipFormat& format, const std::string& source_path, const SourceFacts& facts,
         const std::string& final_path, cv::Size size, int threads)
        : format_(format),
          file_(final_path),
          out_(media::open_output(file_.temp_path())),
          frame_(media::make_frame()),
          packet_(media::make_packet()),
          sound_pending_(media::make_packet()) {
        const std::string what = "cannot write " + final_path;
        if (format.repeatable) out_->flags |= AVFMT_FLAG_BITEXACT;
        const VideoEncoder chosen = format.encoder(size);
        const AVCodec* codec = avcodec_find_encoder_by_name(chosen.name);
        if (codec == nullptr)
            throw media::Error(what + ": " + chosen.name + ": " +
                               media::describe(AVERROR_ENCODER_NOT_FOUND));
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_) throw media::Error(what + ": out of memory");
        encoder_->width = size.width;
        encoder_->height = size.height;
        encoder_->pix_fmt = format.pixels;
        encoder_->time_base = av_inv_q(facts.rate);
        encoder_->framerate = facts.rate;
        encoder_->sample_aspect_ratio = AVRational{1, 1};
        encoder_->color_range = AVCOL_RANGE_MPEG;
        encoder_->colorspace = AVCOL_SPC_BT709;
        encoder_->color_primaries = AVCOL_PRI_BT709;
        encoder_->color_trc = AVCOL_TRC_BT709;
        encoder_->thread_count = threads;
        if (out_->oformat->flags & AVFMT_GLOBALHEADER)
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        for (const auto& [key, value] : chosen.options) av_dict_set(&options, key, value, 0);
        const int opened = avcodec_open2(encoder_.get(), codec, &options);
        av_dict_free(&options);
        media::check(opened, what + " with " + chosen.name);

        video_ = avformat_new_stream(out_.get(), nullptr);
        if (video_ == nullptr) throw media::Error(what + ": cannot add the pictures");
        media::check(avcodec_parameters_from_context(video_->codecpar, encoder_.get()), what);
        video_->time_base = encoder_->time_base;
        video_->avg_frame_rate = facts.rate;
        video_->r_frame_rate = facts.rate;
        av_dict_set(&video_->metadata, "alpha_mode", "1", 0);  // WebM's flag for the alpha

        if (facts.has_sound) {
            sound_input_ = media::open_input(source_path);
            const int audio = media::check(
                av_find_best_stream(sound_input_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0),
                "cannot find the sound of " + source_path);
            AVStream* sound = avformat_new_stream(out_.get(), nullptr);
            if (sound == nullptr) throw media::Error(what + ": cannot add the sound");
            sound_ = std::make_unique<media::SoundConverter>(sound_input_.get(), audio, out_.get(),
                                                             sound, format.sound_encoder,
                                                             media::Placement::cut_before_pictures);
        }
        media::check(avformat_write_header(out_.get(), nullptr), what);
        if (sound_) sound_live_ = sound_->next(sound_pending_.get());

        frame_->format = encoder_->pix_fmt;
        frame_->width = encoder_->width;
        frame_->height = encoder_->height;
        frame_->color_range = encoder_->color_range;
        frame_->colorspace = encoder_->colorspace;
        media::check(av_frame_get_buffer(frame_.get(), 0), what);
    }

    // Runs on the clip's own thread; a failure is kept and later frames are skipped.
    void encode(const Planes& planes) {
        if (failure_) return;
        const auto start = std::chrono::steady_clock::now();
        try {
            convert(planes);
            frame_->pts = frames_++;
            send(frame_.get());
        } catch (...) {
            failure_ = std::current_exception();
        }
        busy_ += std::chrono::steady_clock::now() - start;
    }

    void finish() {
        if (failure_) return;
        try {
            send(nullptr);
            while (sound_live_) write_sound();
            const std::string what = "cannot finish " + file_.final_path();
            media::check(av_write_trailer(out_.get()), what);
            media::check(avio_closep(&out_->pb), what);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    // On the job's thread once the clip's thread is idle.
    std::exception_ptr commit() {
        task_.wait();
        if (failure_) return failure_;
        try {
            file_.commit();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    BackgroundTask& task() { return task_; }
    // Read once the thread is idle.
    double ms_per_frame() const {
        return frames_ == 0 ? 0
                            : std::chrono::duration<double, std::milli>(busy_).count() /
                                  static_cast<double>(frames_);
    }
    const std::string& final_path() const { return file_.final_path(); }

  private:
    void convert(const Planes& planes) {
        const std::string what = "cannot convert a frame for " + file_.final_path();
        // Colour through the scaler; its float path would round alpha 1 below full scale.
        scaler_.reset(sws_getCachedContext(
            scaler_.release(), planes.width, planes.height, AV_PIX_FMT_GBRPF32LE, encoder_->width,
            encoder_->height, format_.colour_planes, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler_) throw media::Error(what);
        // BT.709 into limited range, as the stream is tagged.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        media::check(av_frame_make_writable(frame_.get()), what);
        const size_t plane = static_cast<size_t>(planes.width) * static_cast<size_t>(planes.height);
        // The float planar layout is G, B, R.
        const uint8_t* const source[3] = {reinterpret_cast<const uint8_t*>(planes.data + plane),
                                          reinterpret_cast<const uint8_t*>(planes.data + 2 * plane),
                                          reinterpret_cast<const uint8_t*>(planes.data)};
        const int stride = planes.width * static_cast<int>(sizeof(float));
        const int strides[3] = {stride, stride, stride};
        sws_scale(scaler_.get(), source, strides, 0, planes.height, frame_->data, frame_->linesize);

        // Alpha: the matte scaled back as the composite is, rounded to the plane's depth.
        const cv::Mat matte(planes.height, planes.width, CV_32F,
                            const_cast<float*>(planes.data + 3 * plane));
        const cv::Size size(encoder_->width, encoder_->height);
        if (matte.size() != size) {
            cv::resize(matte, scaled_matte_, size);
        } else {
            scaled_matte_ = matte;
        }
        cv::Mat alpha(size, format_.alpha_type, frame_->data[3],
                      static_cast<size_t>(frame_->linesize[3]));
        scaled_matte_.convertTo(alpha, format_.alpha_type, format_.alpha_max);
        cv::min(alpha, format_.alpha_max, alpha);  // 10 bits hold no more, whatever the model says
    }

    void send(const AVFrame* frame) {
        const std::string what = "cannot encode a frame for " + file_.final_path();
        media::check(avcodec_send_frame(encoder_.get(), frame), what);
        for (;;) {
            const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            media::check(rc, what);
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
            packet_->stream_index = video_->index;
            // The sound up to this picture first, so the muxer holds few packets back.
            while (sound_live_ &&
                   av_compare_ts(sound_pending_->dts,
                                 out_->streams[sound_pending_->stream_index]->time_base,
                                 packet_->dts, video_->time_base) <= 0)
                write_sound();
            media::check(av_interleaved_write_frame(out_.get(), packet_.get()),
                         "cannot write " + file_.final_path());
        }
    }

    void write_sound() {
        media::check(av_interleaved_write_frame(out_.get(), sound_pending_.get()),
                     "cannot write " + file_.final_path());
        sound_live_ = sound_->next(sound_pending_.get());
    }

    const ClipFormat& format_;
    PendingOutput file_;  // before the output, so it is closed before a hidden name is removed
    media::Output out_;
    media::Codec encoder_;
    AVStream* video_ = nullptr;
    media::Input sound_input_;
    std::unique_ptr<media::PacketSource> sound_;
    Scaler scaler_;
    cv::Mat scaled_matte_;
    media::Frame frame_;
    media::Packet packet_;
    media::Packet sound_pending_;
    bool sound_live_ = false;
    int64_t frames_ = 0;
    std::chrono::steady_clock::duration busy_{};
    std::exception_ptr failure_;
    BackgroundTask task_;  // last: its thread ends before anything it touches
};

std::string alpha_mov_path(const std::string& output_path) {
    return output_path + "/" + kMov.name;
}

std::string alpha_webm_path(const std::string& output_path) {
    return output_path + "/" + kWebm.name;
}

FrameRate exact_frame_rate(FrameRate average, FrameRate guessed) {
    if (average.num > 0 && average.den > 0) return average;
    if (guessed.num > 0 && guessed.den > 0) return guessed;
    return {0, 1};
}

int alpha_encoder_threads(int available_cores) {
    return thread_plan(available_cores, JobKind::video).alpha_encoder_threads;
}

AlphaVideos::AlphaVideos(const std::string& source_path, const std::string& output_path,
                         cv::Size size, int encoder_threads) {
    // A file that cannot be started is left out and reported by commit(), after the others.
    try {
        const SourceFacts facts = read_source(source_path);
        for (const ClipFormat* format : {&kMov, &kWebm}) {
            try {
                clips_.push_back(std::make_unique<Clip>(*format, source_path, facts,
                                                        output_path + "/" + format->name, size,
                                                        encoder_threads));
            } catch (...) {
                if (!setup_error_) setup_error_ = std::current_exception();
            }
        }
    } catch (...) {
        setup_error_ = std::current_exception();
    }
}

AlphaVideos::~AlphaVideos() = default;

void AlphaVideos::submit(const StepResult& result) {
    const size_t plane = static_cast<size_t>(result.width) * static_cast<size_t>(result.height);
    // Free: the frame before the previous one read it, and starting the previous one waited.
    std::vector<float>& planes = planes_[next_];
    planes.resize(4 * plane);
    std::memcpy(planes.data(), result.fgr.data(), 3 * plane * sizeof(float));
    std::memcpy(planes.data() + 3 * plane, result.pha.data(), plane * sizeof(float));
    const Planes view{planes.data(), result.width, result.height};
    for (const auto& clip : clips_)
        clip->task().start([clip = clip.get(), view] { clip->encode(view); });
    next_ = 1 - next_;
}

void AlphaVideos::end_of_frames() {
    for (const auto& clip : clips_) clip->task().start([clip = clip.get()] { clip->finish(); });
}

std::vector<double> AlphaVideos::encoder_ms_per_frame() {
    std::vector<double> ms;
    for (const auto& clip : clips_) {
        clip->task().wait();
        ms.push_back(clip->ms_per_frame());
    }
    return ms;
}

AlphaOutcome AlphaVideos::commit() {
    AlphaOutcome outcome;
    outcome.error = setup_error_;
    for (const auto& clip : clips_) {
        std::exception_ptr error = clip->commit();
        if (!error)
            outcome.written.push_back(clip->final_path());
        else if (!outcome.error)
            outcome.error = error;
    }
    return outcome;
}

}  // namespace inference_onnx_static
