#pragma once

#include <QApplication>

#include <string>

class Exception;

// The application object. An exception that leaves an event handler is shown by
// the default error display and the event loop goes on.
class PostletApplication : public QApplication {
public:
    PostletApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The default error display: the message with a full stop added when its last
// byte sorts after ".", title "Postlet", error icon, owned by the active window.
void ShowErrorMessage(const std::string& message);

// The full-stop rule alone.
std::string WithFullStop(const std::string& message);
