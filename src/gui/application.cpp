#include "gui/application.h"

#include "gui/message_boxes.h"
#include "platform/error_report.h"
#include "platform/exception.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

PostletApplication::PostletApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: Qt would append it to every window title ("ｾｯﾄｱｯﾌﾟ — Postlet"),
    // and each window's title is exactly its caption.
    setApplicationName(QStringLiteral("Postlet"));
    // Errors that escape the handlers of the lower floors (a timer's, say) are shown
    // as every other escaped error is.
    SetUnhandledErrorDisplay(ShowErrorMessage);
    LoadQtTranslations(*this);
}

bool LoadQtTranslations(QCoreApplication& app) {
    // Every text of the program is Japanese, whatever the locale: Qt's own follow.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

PostletApplication::~PostletApplication() {
    SetUnhandledErrorDisplay({});
}

bool PostletApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception& error) {
        ShowErrorMessage(error.Message());
    } catch (const std::exception& error) {
        ShowErrorMessage(error.what());
    }
    return false;
}

void BringToFront(QWidget* mainWindow) {
    if (mainWindow && mainWindow->isVisible() && mainWindow->isMinimized())
        mainWindow->showNormal();
    // A modal dialog (the setup dialog at start, a message box) is where input goes.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = mainWindow;
    if (!target)
        return;
    if (target->isMinimized())
        target->showNormal();
    target->raise();
    // Asked of the window system even when Qt still counts the window active: the
    // user may have gone to another program since, and Qt may not know it yet.
    if (QWindow* handle = target->windowHandle())
        handle->requestActivate();
    else
        target->activateWindow();
}

std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void ShowErrorMessage(const std::string& message) {
    ShowMessage(QApplication::activeWindow(), WithFullStop(message), MessageIcon::Error,
                MessageButtons::Ok);
}
