// Must not build: net, mail and settings do not link Qt Widgets.
#include <QWidget>
