#include "window_font.h"

#include <QStringList>

QFont window_font() {
    QFont font;
    // The first is Debian's fonts-wqy-zenhei with hand-tuned bitmaps at this size.
    font.setFamilies({QStringLiteral("WenQuanYi Zen Hei Sharp"), QStringLiteral("AR PL UMing CN"),
                      QStringLiteral("SimSun")});
    font.setPixelSize(12);
    return font;
}
