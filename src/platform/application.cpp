#include "platform/application.h"

#include "platform/exception.h"
#include "platform/message_boxes.h"

#include <QWidget>
#include <QWindow>

PostletApplication::PostletApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: Qt would append it to every window title ("ｾｯﾄｱｯﾌﾟ — Postlet"),
    // and each window's title is exactly its caption.
    setApplicationName(QStringLiteral("Postlet"));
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
