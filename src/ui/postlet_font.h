#pragma once

#include <QFont>

// The font of every window: "ＭＳ Ｐゴシック" at 12 pixels, with fontconfig falling
// back to an installed Japanese gothic font (IPAGothic on our machines).
QFont PostletFont();
