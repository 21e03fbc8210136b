/*
 * Paints a fixed set of pictures with QPainter and saves as PNG files those that a folder lacks. A
 * table pairs each relative path with a size and a drawing function; write_missing walks it,
 * passes over files that exist and calls the function for the rest. Each drawing function paints
 * on its own Canvas, where later shapes cover earlier ones, and returns the finished image. Some
 * pictures contain text, so a QGuiApplication must exist before they are drawn.
 */
#include "program_data.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <stdexcept>

namespace program_data {

namespace {

// The start triangle, the right half of the welcome picture and the application icon's tile share
// this green, so a change here recolours all three.
const QColor kGreen(31, 170, 89);
const QColor kInk(43, 58, 85);

// A transparent picture with a painter on it; finish() ends the painting and hands it over.
struct Canvas {
    explicit Canvas(QSize size, bool smooth = true)
        : image(size, QImage::Format_ARGB32_Premultiplied) {
        // A new QImage holds uninitialised pixels; without this fill, whatever a picture leaves
        // unpainted would be random.
        image.fill(Qt::transparent);
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing, smooth);
    }
    // The painter lets go of the image before it is copied out, so nothing can be painted on the
    // canvas after this call.
    QImage finish() {
        painter.end();
        return image;
    }

    // Declared before the painter, because members are destroyed in reverse order and the painter
    // must go before the image it paints on.
    QImage image;
    QPainter painter;
};

// A size in pixels keeps the text fitted to the fixed layouts whatever the screen's resolution; a
// size in points would scale with it.
QFont pixel_font(int pixels, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Two mirrored curves run from the bottom tip up to the notch, a quarter of the way down, and
// back. Some control points lie 5 percent outside the box, but the curves stay inside: halfway
// along the left one, x is 0.125 of the width.
QPainterPath heart(const QRectF& box) {
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    QPainterPath path(QPointF(x + w / 2, y + h));
    path.cubicTo(x - w * 0.05, y + h * 0.55, x + w * 0.05, y - h * 0.05, x + w / 2, y + h * 0.25);
    path.cubicTo(x + w * 0.95, y - h * 0.05, x + w * 1.05, y + h * 0.55, x + w / 2, y + h);
    return path;
}

// Head and shoulders of a person, standing on the bottom edge of box.
QPainterPath person(const QRectF& box) {
    const qreal cx = box.center().x(), w = box.width(), h = box.height(), top = box.top();
    QPainterPath path;
    // In a box 100 high the head spans 1 to 43 and the shoulders begin at 47, which leaves a gap
    // of 4 in place of a neck.
    path.addEllipse(QPointF(cx, top + h * 0.22), w * 0.19, h * 0.21);
    QPainterPath body(QPointF(box.left(), box.bottom()));
    body.cubicTo(box.left(), top + h * 0.55, cx - w * 0.25, top + h * 0.47, cx, top + h * 0.47);
    body.cubicTo(cx + w * 0.25, top + h * 0.47, box.right(), top + h * 0.55, box.right(),
                 box.bottom());
    body.closeSubpath();
    return path.united(body);
}

// The cell size must be above 0, since it is both the step and the divisor. Cells are counted from
// the area's own corner, so the first one is white wherever the area lies; with cells of 32, the
// one at offset (32, 0) gives 1 + 0 and is dark.
void checkerboard(QPainter& painter, const QRect& area, int cell) {
    for (int y = area.top(); y <= area.bottom(); y += cell)
        for (int x = area.left(); x <= area.right(); x += cell) {
            const bool dark = ((x - area.left()) / cell + (y - area.top()) / cell) % 2 != 0;
            painter.fillRect(QRect(x, y, cell, cell).intersected(area),
                             dark ? QColor(204, 204, 204) : Qt::white);
        }
}

// Pixel-aligned and without smoothing, so the folder stays sharp at 16 pixels.
QImage directory_icon(QSize size) {
    Canvas canvas(size, false);
    QPainter& painter = canvas.painter;
    const int w = size.width(), h = size.height();
    const QColor edge(160, 108, 22), back(240, 176, 60), front(255, 210, 102);
    painter.setPen(edge);
    painter.setBrush(back);
    // With a one-pixel pen, drawRect covers one pixel more than the given width and height. At 16
    // pixels, w - 3 is 13, so the body drawn next fills columns 1 to 14 and leaves one free on
    // each side. The body comes after this tab and covers its lower edge.
    painter.drawRect(1, h / 8, w * 3 / 8, h / 8 + 1);
    painter.drawRect(1, h / 4, w - 3, h * 5 / 8);
    painter.setBrush(front);
    painter.drawRect(1, h * 7 / 16, w - 3, h * 7 / 16 - 1);
    painter.setPen(QColor(255, 236, 178));
    painter.drawLine(2, h * 7 / 16 + 1, w - 3, h * 7 / 16 + 1);
    return canvas.finish();
}

QImage start_icon(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    const qreal w = size.width(), h = size.height();
    const QPolygonF triangle(
        {QPointF(w * 0.28, h * 0.16), QPointF(w * 0.84, h * 0.5), QPointF(w * 0.28, h * 0.84)});
    painter.setPen(QPen(kGreen.darker(140), 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kGreen);
    painter.drawPolygon(triangle);
    return canvas.finish();
}

QImage stop_icon(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    const QColor red(214, 64, 46);
    painter.setPen(QPen(red.darker(140), 1.0));
    painter.setBrush(red);
    // The inset is half the pen's width, so the outline's outer edge lands on the 60 percent
    // square: 3.2 to 12.8 at 16 pixels.
    painter.drawRoundedRect(
        QRectF(size.width() * 0.2, size.height() * 0.2, size.width() * 0.6, size.height() * 0.6)
            .adjusted(0.5, 0.5, -0.5, -0.5),
        1.5, 1.5);
    return canvas.finish();
}

// Fills the whole donate button while the pointer is over it.
QImage donate_picture(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    QLinearGradient fill(0, 0, size.width(), 0);
    fill.setColorAt(0, QColor(255, 122, 89));
    fill.setColorAt(1, QColor(240, 72, 128));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, size.width(), size.height()), 4, 4);
    // At a height of 23 the heart is 12.65 wide, so the text area starts at 8 + 12 = 20 and the
    // word is centred in the remaining 70 pixels, not in the whole button.
    const qreal side = size.height() * 0.55;
    painter.setBrush(Qt::white);
    painter.drawPath(heart(QRectF(8, (size.height() - side) / 2, side, side)));
    // Set only after the heart, which is drawn without an outline; the text needs a pen to show at
    // all.
    painter.setPen(Qt::white);
    painter.setFont(pixel_font(12, true));
    painter.drawText(QRect(8 + int(side), 0, size.width() - 8 - int(side), size.height()),
                     Qt::AlignCenter, QStringLiteral("Donate"));
    return canvas.finish();
}

QImage support_picture(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    // The half-pixel offset puts the one-pixel border on pixel centres, which keeps its straight
    // sides sharp and inside the image.
    const QRectF card(0.5, 0.5, size.width() - 1, size.height() - 1);
    QLinearGradient fill(0, 0, size.width(), size.height());
    fill.setColorAt(0, QColor(255, 246, 234));
    fill.setColorAt(1, QColor(255, 226, 236));
    painter.setPen(QPen(QColor(240, 150, 170), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(card, 10, 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 72, 128));
    // The heart and the text boxes have fixed positions made for 370 by 203, so a new size in the
    // table means laying them out again.
    painter.drawPath(heart(QRectF(30, 50, 100, 100)));
    painter.setPen(kInk);
    painter.setFont(pixel_font(30, true));
    painter.drawText(QRect(150, 45, size.width() - 160, 44), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Thank you!"));
    painter.setFont(pixel_font(14, false));
    painter.drawText(
        QRect(150, 95, size.width() - 165, 64), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
        QStringLiteral(
            "Your support keeps matting tool free. Share it with a friend who needs it."));
    return canvas.finish();
}

// A person lifted off a photo-like scene on the left and set on green on the right.
QImage welcome_picture(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    // An odd width gives its spare pixel to the right half: 481 splits into 240 and 241, which is
    // why that half is measured as w - middle.
    const int w = size.width(), h = size.height(), middle = w / 2;
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(120, 180, 235));
    sky.setColorAt(1, QColor(236, 214, 170));
    painter.fillRect(QRect(0, 0, middle, h), sky);
    QPainterPath hills(QPointF(0, h * 0.72));
    hills.cubicTo(middle * 0.3, h * 0.55, middle * 0.6, h * 0.85, middle, h * 0.66);
    hills.lineTo(middle, h);
    hills.lineTo(0, h);
    painter.fillPath(hills, QColor(96, 140, 88));
    painter.fillRect(QRect(middle, 0, w - middle, h), kGreen);

    // Centred on the dividing line with its bottom on the picture's edge, so each half shows half
    // of the person.
    const QRectF figure(middle - h * 0.36, h * 0.2, h * 0.72, h * 0.8);
    const QPainterPath subject = person(figure);
    painter.fillPath(subject, kInk);
    // The composited half: the subject cut out cleanly over the flat green.
    painter.save();
    // The clip keeps the white outline off the scene on the left. It has to be undone before the
    // dividing line, the caption band and the texts, which all reach into that half.
    painter.setClipRect(QRect(middle, 0, w - middle, h));
    painter.strokePath(subject, QPen(Qt::white, 2));
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 200), 2, Qt::DashLine));
    painter.drawLine(middle, 0, middle, h);

    painter.fillRect(QRect(0, h - 40, w, 40), QColor(0, 0, 0, 120));
    painter.setPen(Qt::white);
    painter.setFont(pixel_font(30, true));
    painter.drawText(QRect(16, 10, w - 32, 40), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("matting tool"));
    painter.setFont(pixel_font(14, false));
    painter.drawText(QRect(16, h - 40, w - 32, 40), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Pick the inputs on the left, then press Start Run."));
    return canvas.finish();
}

QImage application_icon(QSize size) {
    Canvas canvas(size);
    QPainter& painter = canvas.painter;
    // Every measure comes from the width, so the picture is expected to be square.
    const qreal s = size.width();
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.18, s * 0.18);
    painter.setClipPath(tile);
    painter.fillRect(QRect(QPoint(0, 0), size), kGreen);
    QPainterPath corner(QPointF(0, 0));
    corner.lineTo(s, 0);
    corner.lineTo(0, s);
    corner.closeSubpath();
    painter.save();
    // A new clip path replaces the old one, so the tile is intersected in again; otherwise the
    // squares would fill the rounded corner. The restore below brings back the plain tile clip for
    // the person.
    painter.setClipPath(tile.intersected(corner));
    checkerboard(painter, QRect(QPoint(0, 0), size), int(s / 8));
    painter.restore();
    // The box ends at 0.2 + 0.76 = 0.96 of the size, exactly the tile's lower edge.
    painter.fillPath(person(QRectF(s * 0.24, s * 0.2, s * 0.52, s * 0.76)), Qt::white);
    return canvas.finish();
}

}  // namespace

// Built once, at the first call, and holds only function pointers, so nothing is painted until
// write_missing asks. The support picture's size must match the label in fault_show_function,
// which shows it unscaled.
const std::vector<Picture>& pictures() {
    static const std::vector<Picture> all{
        {"icon/inputDir.png", QSize(16, 16), directory_icon},
        {"icon/start.png", QSize(16, 16), start_icon},
        {"icon/stop.png", QSize(16, 16), stop_icon},
        {"icon/donate.png", QSize(90, 23), donate_picture},
        {"icon/QRcode.png", QSize(370, 203), support_picture},
        {"welcome.png", QSize(481, 282), welcome_picture},
        {"icon/matting-tool.png", QSize(256, 256), application_icon},
    };
    return all;
}

// The first picture that cannot be written ends the run with an exception; those saved before it
// stay, and a later call passes over them. When nothing is lacking, the list comes back empty.
QStringList write_missing(const QString& folder) {
    QStringList written;
    const QDir root(folder);
    for (const Picture& picture : pictures()) {
        const QString path = root.filePath(QString::fromUtf8(picture.path));
        if (QFileInfo::exists(path)) continue;
        if (!root.mkpath(QFileInfo(path).path()) || !picture.draw(picture.size).save(path, "PNG"))
            throw std::runtime_error("cannot write " + path.toStdString());
        written << QString::fromUtf8(picture.path);
    }
    return written;
}

}  // namespace program_data
