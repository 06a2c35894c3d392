#include "ui/postlet_icons.h"

#include <QString>

// The resources live in a static library, so nothing would pull them into the
// program unless they are registered explicitly. Outside any namespace: the macro
// declares the resource's function where it is used.
static void RegisterPostletResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(postlet);
        return true;
    }();
    (void)registered;
}

namespace {

QLatin1String FileName(Picture picture) {
    switch (picture) {
    case Picture::Program:
        return QLatin1String("program");
    case Picture::Exit:
        return QLatin1String("exit");
    case Picture::Mailer:
        return QLatin1String("mailer");
    case Picture::Check:
        return QLatin1String("check");
    case Picture::Delete:
        return QLatin1String("delete");
    case Picture::Setup:
        return QLatin1String("setup");
    case Picture::About:
        return QLatin1String("about");
    case Picture::Browse:
        return QLatin1String("browse");
    case Picture::LargeMark:
        return QLatin1String("mark-large");
    case Picture::WatchedMark:
        return QLatin1String("mark-watched");
    }
    return QLatin1String("program");
}

} // namespace

QPixmap PostletPicture(Picture picture) {
    RegisterPostletResources();
    return QPixmap(QStringLiteral(":/icons/%1.png").arg(FileName(picture)));
}

QIcon PostletIcon(Picture picture) {
    RegisterPostletResources();
    // tools/draw-icons draws each picture for every scale rather than leaving a
    // screen of 2 or 3 device pixels per pixel to stretch the small one.
    QIcon icon;
    for (const char* scale : {"", "@2x", "@3x"})
        icon.addFile(
            QStringLiteral(":/icons/%1%2.png").arg(FileName(picture), QLatin1String(scale)));
    return icon;
}

QIcon ProgramIcon() {
    return PostletIcon(Picture::Program);
}
