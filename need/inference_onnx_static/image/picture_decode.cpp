#include "image/picture_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QTransform>

#include <cstring>
#include <fstream>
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
int png_orientation(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t n = static_cast<size_t>(bytes.size());
    if (n < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return 1;
    for (size_t pos = 8; pos + 8 <= n;) {
        const size_t length = static_cast<size_t>(p[pos]) << 24 |
                              static_cast<size_t>(p[pos + 1]) << 16 |
                              static_cast<size_t>(p[pos + 2]) << 8 | p[pos + 3];
        const char* type = reinterpret_cast<const char*>(p + pos + 4);
        if (std::memcmp(type, "IDAT", 4) == 0) break;
        if (std::memcmp(type, "eXIf", 4) == 0 && pos + 8 + length <= n)
            return exif_orientation(p + pos + 8, length);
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

QByteArray read_bytes(const std::string& path) {
    // Read through the standard library so any file name reaches the decoder unchanged.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw SecondDecodeError("cannot open " + path + " for the second decode");
    QByteArray bytes;
    bytes.resize(static_cast<int>(file.tellg()));
    file.seekg(0);
    if (!file.read(bytes.data(), bytes.size()))
        throw SecondDecodeError("cannot read " + path + " for the second decode");
    return bytes;
}

}  // namespace

cv::Mat decode_rgba(const std::string& path) {
    QByteArray bytes = read_bytes(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // OpenCV's imread applies the stored orientation too
    QImage image = reader.read();
    if (image.isNull())
        throw SecondDecodeError("cannot decode " + path + ": " +
                                reader.errorString().toStdString());
    if (reader.transformation() == QImageIOHandler::TransformationNone)
        image = upright(image, png_orientation(bytes));
    return rgba_8_bit(image);
}

}  // namespace inference_onnx_static
