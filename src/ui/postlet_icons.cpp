#include "ui/postlet_icons.h"

#include <QString>

// The resources live in a static library, so nothing would pull them into the
// program unless they are registered explicitly.
static void RegisterPostletResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(postlet);
        return true;
    }();
    (void)registered;
}

QPixmap PostletPicture(Picture picture) {
    RegisterPostletResources();
    const char* name = "program";
    switch (picture) {
    case Picture::Program:
        name = "program";
        break;
    case Picture::Exit:
        name = "exit";
        break;
    case Picture::Mailer:
        name = "mailer";
        break;
    case Picture::Check:
        name = "check";
        break;
    case Picture::Delete:
        name = "delete";
        break;
    case Picture::Setup:
        name = "setup";
        break;
    case Picture::About:
        name = "about";
        break;
    case Picture::Browse:
        name = "browse";
        break;
    }
    return QPixmap(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}

QIcon ProgramIcon() {
    return QIcon(PostletPicture(Picture::Program));
}
