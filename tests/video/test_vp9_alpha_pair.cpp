// The .webm's colour and alpha from two VP9 encoders side by side: each picture's packet carries
// its own frame's alpha (not its neighbour's), key frames fall together, and libvpx's decoder
// gives back the matte that went in.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/alpha_muxer.h"
#include "media/media_handles.h"
#include "media/vp9_alpha_encoder.h"
#include "video/alpha_media.h"

using namespace inference_onnx_static;

namespace {

constexpr int kWidth = 160, kHeight = 96;
constexpr int kGop = alpha::kVp9KeyFrameDistance;
constexpr int kFrames = kGop + 12;  // past the second key frame

// Frame k's alpha: a bar 32 wide moving 8 a frame over a level that creeps up, so a frame's
// alpha is far from either neighbour's.
cv::Mat alpha_of_frame(int k) {
    cv::Mat alpha(kHeight, kWidth, CV_8U, cv::Scalar(40 + k % 150));
    const int left = (8 * k) % (kWidth - 32);
    alpha.colRange(left, left + 32).setTo(255);
    return alpha;
}

// Fills a yuva420p picture with frame k: a slanted ramp for the colour, the bar for the alpha.
void fill_picture(AVFrame& picture, int k) {
    media::check(av_frame_make_writable(&picture), "test picture");
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            picture.data[0][y * picture.linesize[0] + x] =
                static_cast<uint8_t>(16 + (x + y + k) % 200);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < kHeight / 2; ++y)
            std::fill_n(picture.data[plane] + y * picture.linesize[plane], kWidth / 2,
                        uint8_t{128});
    const cv::Mat alpha = alpha_of_frame(k);
    alpha.copyTo(
        cv::Mat(kHeight, kWidth, CV_8U, picture.data[3], static_cast<size_t>(picture.linesize[3])));
    picture.pts = k;
}

media::Frame yuva_picture() {
    media::Frame frame = media::make_frame();
    frame->format = AV_PIX_FMT_YUVA420P;
    frame->width = kWidth;
    frame->height = kHeight;
    media::check(av_frame_get_buffer(frame.get(), 0), "test picture");
    return frame;
}

alpha::VideoEncoder webm_encoder(int threads) {
    return alpha::kWebm.encoder(cv::Size(kWidth, kHeight), threads);
}

// A VP9 frame's header says key frame: profile 0, not a repeat, frame type 0, then the sync code.
bool vp9_key_frame(const uint8_t* data, size_t size) {
    return size >= 4 && (data[0] & 0xF0) == 0x80 && (data[0] & 0x0C) == 0 && data[1] == 0x49 &&
           data[2] == 0x83 && data[3] == 0x42;
}

// The alpha stream's frame a packet carries beside its picture; empty when it carries none.
std::vector<uint8_t> carried_alpha(const AVPacket& packet) {
    size_t size = 0;
    const uint8_t* side =
        av_packet_get_side_data(&packet, AV_PKT_DATA_MATROSKA_BLOCKADDITIONAL, &size);
    if (side == nullptr || size < 8 || AV_RB64(side) != 1) return {};
    return std::vector<uint8_t>(side + 8, side + size);
}

// The alpha stream's frames decoded on their own as plain VP9: their Y plane is the alpha.
std::vector<cv::Mat> decode_alpha_stream(const std::vector<std::vector<uint8_t>>& frames) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_VP9);
    if (codec == nullptr) throw std::runtime_error("no VP9 decoder");
    media::Codec decoder(avcodec_alloc_context3(codec));
    decoder->thread_count = 1;
    media::check(avcodec_open2(decoder.get(), codec, nullptr), "VP9 decoder");
    std::vector<cv::Mat> planes;
    const media::Frame frame = media::make_frame();
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            planes.push_back(cv::Mat(frame->height, frame->width, CV_8U, frame->data[0],
                                     static_cast<size_t>(frame->linesize[0]))
                                 .clone());
            av_frame_unref(frame.get());
        }
    };
    for (const std::vector<uint8_t>& bytes : frames) {
        const media::Packet packet = media::make_packet();
        media::check(av_new_packet(packet.get(), static_cast<int>(bytes.size())), "packet");
        std::copy(bytes.begin(), bytes.end(), packet->data);
        media::check(avcodec_send_packet(decoder.get(), packet.get()), "decode the alpha");
        receive();
    }
    media::check(avcodec_send_packet(decoder.get(), nullptr), "drain the alpha");
    receive();
    return planes;
}

// Mean distance from the alpha that went in, in steps of 255.
double alpha_error(const cv::Mat& decoded, int k) {
    cv::Mat unit = decoded;
    if (decoded.type() == CV_32F) decoded.convertTo(unit, CV_8U, 255.0);
    return cv::norm(unit, alpha_of_frame(k), cv::NORM_L1) / static_cast<double>(unit.total());
}

// Within this of the matte that went in: crf 18 rings a little at the bar's edges; the
// neighbouring frame's alpha is about 25 away.
constexpr double kTolerance = 3.0;

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the test frames into a .webm through the muxer, as the job does.
void write_webm(const fs::path& file, int threads) {
    alpha::SourceFacts facts;
    facts.rate = AVRational{25, 1};
    alpha::AlphaMuxer muxer(alpha::kWebm, "", facts, file.string(), file.string(),
                            cv::Size(kWidth, kHeight), threads);
    const media::Frame picture = muxer.make_picture();
    for (int k = 0; k < kFrames; ++k) {
        fill_picture(*picture, k);
        muxer.send(picture.get());
    }
    muxer.finish();
}

}  // namespace

TEST(Vp9AlphaRules, KeyFramesEveryGopFrames) {
    struct Case {
        int64_t index;
        int gop;
        bool key;
    };
    const Case cases[] = {{0, 12, true},   {1, 12, false}, {11, 12, false}, {12, 12, true},
                          {13, 12, false}, {24, 12, true}, {5, 1, true},    {7, 0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(alpha::forced_key_frame(c.index, c.gop), c.key) << c.index << " of " << c.gop;
}

TEST(Vp9AlphaRules, BlockAdditionalIsIdOneBigEndianThenTheAlphaFrame) {
    const uint8_t frame[] = {0x82, 0x49, 0x83, 0x42, 0x00};
    const std::vector<uint8_t> side = alpha::block_additional(frame, sizeof frame);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 1, 0x82, 0x49, 0x83, 0x42, 0x00};
    EXPECT_EQ(side, expected);
    EXPECT_EQ(alpha::block_additional(nullptr, 0),
              std::vector<uint8_t>(expected.begin(), expected.begin() + 8));
}

TEST(Vp9AlphaRules, APairMustShareItsTimeAndItsKeyFrame) {
    struct Case {
        int64_t colour_pts, alpha_pts;
        bool colour_key, alpha_key;
        bool accepted;
    };
    const Case cases[] = {{3, 3, false, false, true},   {0, 0, true, true, true},
                          {4, 3, false, false, false},  {3, 4, false, false, false},
                          {12, 12, true, false, false}, {12, 12, false, true, false}};
    for (const Case& c : cases) {
        const media::Packet colour = media::make_packet(), alpha = media::make_packet();
        colour->pts = c.colour_pts;
        alpha->pts = c.alpha_pts;
        colour->flags = c.colour_key ? AV_PKT_FLAG_KEY : 0;
        alpha->flags = c.alpha_key ? AV_PKT_FLAG_KEY : 0;
        SCOPED_TRACE(std::to_string(c.colour_pts) + " beside " + std::to_string(c.alpha_pts));
        if (c.accepted) {
            EXPECT_NO_THROW(alpha::check_pair(*colour, *alpha, "test"));
        } else {
            EXPECT_THROW(alpha::check_pair(*colour, *alpha, "test"), media::Error);
        }
    }
}

// The alpha encodes on its own thread while the colour encodes on the caller's: one picture
// refilled for every frame must be free again when send() returns, and each packet must carry
// the alpha of its own frame, on one encoder thread each and on several.
TEST(Vp9AlphaPair, EachPacketCarriesItsOwnFramesAlphaAndThePictureIsFreeAfterSend) {
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        alpha::Vp9AlphaEncoder encoder(webm_encoder(threads), cv::Size(kWidth, kHeight),
                                       AVRational{25, 1}, false, "test");
        std::vector<media::Packet> packets;
        const auto keep = [&](AVPacket& packet) { packets.emplace_back(av_packet_clone(&packet)); };
        const media::Frame picture = yuva_picture();
        for (int k = 0; k < kFrames; ++k) {
            fill_picture(*picture, k);
            encoder.send(picture.get(), "test", keep);
            EXPECT_TRUE(av_frame_is_writable(picture.get())) << "frame " << k;
        }
        encoder.send(nullptr, "test", keep);

        ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
        std::vector<std::vector<uint8_t>> alpha_frames;
        for (int k = 0; k < kFrames; ++k) {
            const AVPacket& packet = *packets[static_cast<size_t>(k)];
            EXPECT_EQ(packet.pts, k);
            alpha_frames.push_back(carried_alpha(packet));
            ASSERT_FALSE(alpha_frames.back().empty()) << "no alpha beside frame " << k;
            const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
            EXPECT_EQ(key, k % kGop == 0) << "frame " << k;
            EXPECT_EQ(vp9_key_frame(alpha_frames.back().data(), alpha_frames.back().size()), key)
                << "frame " << k;
        }
        const std::vector<cv::Mat> alphas = decode_alpha_stream(alpha_frames);
        ASSERT_EQ(alphas.size(), static_cast<size_t>(kFrames));
        for (int k = 0; k < kFrames; ++k)
            EXPECT_LT(alpha_error(alphas[static_cast<size_t>(k)], k), kTolerance) << "frame " << k;
    }
}

// FFmpeg's wrapper codes the same two streams one after the other when given yuva420p: the
// pair must give its packets and its alpha frames byte for byte, past the second key frame.
TEST(Vp9AlphaPair, GivesTheBytesOfLibvpxsOwnAlphaPath) {
    for (const int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const alpha::VideoEncoder chosen = webm_encoder(threads);
        const media::Codec one =
            alpha::open_video_encoder(chosen, AV_PIX_FMT_YUVA420P, cv::Size(kWidth, kHeight),
                                      AVRational{25, 1}, false, "test");
        alpha::Vp9AlphaEncoder pair(chosen, cv::Size(kWidth, kHeight), AVRational{25, 1}, false,
                                    "test");
        std::vector<media::Packet> from_one, from_pair;
        const auto keep = [&](AVPacket& packet) {
            from_pair.emplace_back(av_packet_clone(&packet));
        };
        const auto receive = [&] {
            for (media::Packet packet = media::make_packet();
                 avcodec_receive_packet(one.get(), packet.get()) == 0;
                 packet = media::make_packet())
                from_one.push_back(std::move(packet));
        };
        const media::Frame picture = yuva_picture();
        for (int k = 0; k < kFrames; ++k) {
            fill_picture(*picture, k);
            media::check(avcodec_send_frame(one.get(), picture.get()), "test");
            receive();
            pair.send(picture.get(), "test", keep);
        }
        media::check(avcodec_send_frame(one.get(), nullptr), "test");
        receive();
        pair.send(nullptr, "test", keep);

        ASSERT_EQ(from_pair.size(), from_one.size());
        for (size_t k = 0; k < from_one.size(); ++k) {
            const AVPacket& a = *from_one[k];
            const AVPacket& b = *from_pair[k];
            EXPECT_EQ(b.pts, a.pts);
            EXPECT_EQ(b.flags & AV_PKT_FLAG_KEY, a.flags & AV_PKT_FLAG_KEY) << "frame " << k;
            EXPECT_TRUE(std::vector<uint8_t>(a.data, a.data + a.size) ==
                        std::vector<uint8_t>(b.data, b.data + b.size))
                << "colour of frame " << k;
            EXPECT_TRUE(carried_alpha(a) == carried_alpha(b)) << "alpha of frame " << k;
        }
    }
}

// The file as a browser reads it: the alpha tag on the stream, an alpha beside every picture,
// libvpx's decoder giving back each frame's matte past the key frames, and the same bytes again.
TEST(Vp9AlphaPair, WebmDecodesWithLibvpxToTheMatteFedInAndRepeatsItsBytes) {
    ScratchDir dir;
    const fs::path file = dir.path() / "output(alpha).webm";
    write_webm(file, 2);

    const media::Input input = media::open_input(file.string());
    ASSERT_EQ(input->nb_streams, 1u);
    const AVDictionaryEntry* tag =
        av_dict_get(input->streams[0]->metadata, "alpha_mode", nullptr, 0);
    ASSERT_NE(tag, nullptr);
    EXPECT_STREQ(tag->value, "1");
    const media::Packet packet = media::make_packet();
    int read = 0, packets = 0;
    while ((read = av_read_frame(input.get(), packet.get())) >= 0) {
        const std::vector<uint8_t> carried = carried_alpha(*packet);
        EXPECT_FALSE(carried.empty()) << "no alpha beside frame " << packets;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        EXPECT_EQ(key, packets % kGop == 0) << "frame " << packets;
        EXPECT_EQ(vp9_key_frame(carried.data(), carried.size()), key) << "frame " << packets;
        ++packets;
        av_packet_unref(packet.get());
    }
    EXPECT_EQ(read, AVERROR_EOF);
    EXPECT_EQ(packets, kFrames);

    const std::vector<cv::Mat> alphas = decode_alpha(file);
    ASSERT_EQ(alphas.size(), static_cast<size_t>(kFrames));
    for (int k = 0; k < kFrames; ++k)
        EXPECT_LT(alpha_error(alphas[static_cast<size_t>(k)], k), kTolerance) << "frame " << k;

    const fs::path again = dir.path() / "again.webm";
    write_webm(again, 2);
    EXPECT_TRUE(bytes_of(file) == bytes_of(again)) << "a second run gave other bytes";
}
