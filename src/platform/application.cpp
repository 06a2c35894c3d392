#include "platform/application.h"

#include "platform/exception.h"
#include "platform/message_boxes.h"

PostletApplication::PostletApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Postlet"));
    setApplicationDisplayName(QStringLiteral("Postlet"));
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

std::string WithFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

void ShowErrorMessage(const std::string& message) {
    ShowMessage(QApplication::activeWindow(), WithFullStop(message), MessageIcon::Error,
                MessageButtons::Ok);
}
