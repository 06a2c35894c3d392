#pragma once

#include <QApplication>

#include <string>

class Exception;

// The application object. An exception that leaves an event handler is shown by
// the default error display and the event loop goes on.
class PostletApplication : public QApplication {
public:
    PostletApplication(int& argc, char** argv);
    ~PostletApplication() override;
    bool notify(QObject* receiver, QEvent* event) override;
};

// Loads Qt's own Japanese texts (standard buttons, the file dialog, the edit
// fields' menus) into `app`, so that nothing Qt shows stays in English. False when
// the translations are not installed; Qt's English texts then remain.
bool LoadQtTranslations(QCoreApplication& app);

// Answers a later start's request to come forward: the modal dialog that has the
// input, if one is open (the setup dialog at start, a message box), else the main
// window, restored first when minimised. `mainWindow` may still be null while it is
// being created.
void BringToFront(QWidget* mainWindow);

// The default error display: the message with a full stop added when its last
// byte sorts after ".", title "Postlet", error icon, owned by the active window.
void ShowErrorMessage(const std::string& message);

// The full-stop rule alone.
std::string WithFullStop(const std::string& message);
