#include "image/picture_decode.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTransform>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace inference_onnx_static {

namespace {

bool is_16_bit(QImage::Format f) {
    return f == QImage::Format_RGBX64 || f == QImage::Format_RGBA64 ||
           f == QImage::Format_Grayscale16;
}

// OpenCV reduces 16-bit samples by dropping the low byte; Qt would round by 257 instead.
cv::Mat high_bytes_rgba(const QImage& image) {
    const bool grey = image.format() == QImage::Format_Grayscale16;
    cv::Mat out(image.height(), image.width(), CV_8UC4);
    for (int y = 0; y < image.height(); ++y) {
        const quint16* in = reinterpret_cast<const quint16*>(image.constScanLine(y));
        uint8_t* px = out.ptr<uint8_t>(y);
        for (int x = 0; x < image.width(); ++x, px += 4) {
            if (grey) {
                px[0] = px[1] = px[2] = static_cast<uint8_t>(in[x] >> 8);
                px[3] = 255;
            } else {
                for (int c = 0; c < 4; ++c) px[c] = static_cast<uint8_t>(in[4 * x + c] >> 8);
            }
        }
    }
    return out;
}

cv::Mat rgba_8_bit(const QImage& image) {
    if (is_16_bit(image.format())) return high_bytes_rgba(image);
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const cv::Mat view(rgba.height(), rgba.width(), CV_8UC4, const_cast<uchar*>(rgba.constBits()),
                       static_cast<size_t>(rgba.bytesPerLine()));
    return view.clone();
}

// The orientation tag (1..8) of an EXIF block, a TIFF header and its first IFD; 1 if none.
int exif_orientation(const uint8_t* p, size_t n) {
    if (n < 8 || !((p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M'))) return 1;
    const bool little = p[0] == 'I';
    auto u16 = [&](size_t o) { return little ? p[o] | p[o + 1] << 8 : p[o] << 8 | p[o + 1]; };
    auto u32 = [&](size_t o) {
        return little ? static_cast<size_t>(u16(o)) | static_cast<size_t>(u16(o + 2)) << 16
                      : static_cast<size_t>(u16(o)) << 16 | static_cast<size_t>(u16(o + 2));
    };
    const size_t ifd = u32(4);
    if (ifd + 2 > n) return 1;
    const size_t entries = static_cast<size_t>(u16(ifd));
    for (size_t i = 0, e = ifd + 2; i < entries && e + 12 <= n; ++i, e += 12) {
        if (u16(e) != 0x0112 || u16(e + 2) != 3) continue;  // orientation, a SHORT
        const int value = u16(e + 8);
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

// OpenCV also reads the orientation from a PNG's eXIf chunk ahead of the pixels; Qt does not.
// The chunks are walked in the file, so a picture followed by gigabytes is never read whole.
int png_orientation(QIODevice& file) {
    constexpr int kMaxChunks = 10000;
    constexpr qint64 kMaxExif = 1 << 20;
    auto at = [&file](qint64 offset, qint64 n) {
        return file.seek(offset) ? file.read(n) : QByteArray();
    };
    if (at(0, 8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return 1;
    qint64 pos = 8;
    for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
        const QByteArray head = at(pos, 8);
        if (head.size() < 8) break;
        const auto* p = reinterpret_cast<const uint8_t*>(head.constData());
        const qint64 length = static_cast<qint64>(static_cast<uint32_t>(p[0]) << 24 |
                                                  static_cast<uint32_t>(p[1]) << 16 |
                                                  static_cast<uint32_t>(p[2]) << 8 | p[3]);
        const QByteArray type = head.mid(4, 4);
        if (type == "IDAT") break;
        if (type == "eXIf" && length <= kMaxExif) {
            const QByteArray exif = at(pos + 8, length);
            if (exif.size() != length) break;
            return exif_orientation(reinterpret_cast<const uint8_t*>(exif.constData()),
                                    static_cast<size_t>(exif.size()));
        }
        pos += 12 + length;
    }
    return 1;
}

// Turns the stored pixels upright the way OpenCV does for each orientation value.
QImage upright(const QImage& image, int orientation) {
    const QTransform quarter = QTransform().rotate(90);
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.mirrored(true, true);
        case 4:
            return image.mirrored(false, true);
        case 5:
            return image.transformed(quarter).mirrored(true, false);
        case 6:
            return image.transformed(quarter);
        case 7:
            return image.transformed(quarter).mirrored(false, true);
        case 8:
            return image.transformed(QTransform().rotate(270));
        default:
            return image;
    }
}

// The file opened by its own name through the system, so any name reaches the decoder
// unchanged, and read through a device that holds offsets of 64 bits.
std::unique_ptr<QFile> open_for_decode(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw SecondDecodeError("cannot open " + path +
                                " for the second decode: " + std::strerror(errno));
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw SecondDecodeError("cannot read " + path + " for the second decode");
    }
    return file;
}

}  // namespace

cv::Mat decode_rgba(const std::string& path) {
    const std::unique_ptr<QFile> file = open_for_decode(path);
    const int orientation = png_orientation(*file);
    file->seek(0);
    QImageReader reader(file.get());
    reader.setAutoTransform(true);  // OpenCV's imread applies the stored orientation too
    QImage image = reader.read();
    if (image.isNull()) {
        // Some of Qt's decoders read a file whole, which a 32-bit size cannot hold.
        const qint64 size = file->size();
        const std::string beyond =
            size > std::numeric_limits<int>::max()
                ? " (the file holds " + std::to_string(size) +
                      " bytes; this format is decoded from at most 2147483647)"
                : "";
        throw SecondDecodeError("cannot decode " + path + ": " +
                                reader.errorString().toStdString() + beyond);
    }
    if (reader.transformation() == QImageIOHandler::TransformationNone)
        image = upright(image, orientation);
    return rgba_8_bit(image);
}

}  // namespace inference_onnx_static
