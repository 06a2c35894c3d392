/*
 * Builds the shared font: Japanese gothic families tried in order, then sans-serif, at 12 pixels.
 */
#include "ui/postlet_font.h"

#include <QStringList>

QFont PostletFont() {
    QFont font;
    font.setFamilies({QString::fromUtf8("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                      QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans CJK JP"),
                      QStringLiteral("sans-serif")});
    font.setPixelSize(12);
    return font;
}
