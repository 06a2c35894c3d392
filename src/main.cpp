// The process entry: one running copy per user, then the main window.
#include "platform/application.h"
#include "platform/exception.h"
#include "platform/instance_lock.h"
#include "platform/message_boxes.h"
#include "platform/sjis_codec.h"
#include "settings/ini_location.h"
#include "ui/main_window.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    PostletApplication app(argc, argv);

    InstanceLock lock;
    switch (lock.Acquire()) {
    case InstanceLock::Result::Failed:
        Beep(BeepKind::Exclamation);
        ShowMessage(nullptr, Sjis("エラー発生"), MessageIcon::Error);
        return -1;
    case InstanceLock::Result::AnotherRunning:
        lock.AskRunningCopyToRaise();
        return 1;
    case InstanceLock::Result::Acquired:
        break;
    }

    // Listening before the main window exists: creating it may open the setup dialog
    // modally, and a later start must bring that dialog forward meanwhile.
    QPointer<TfrmMain> mainWindow;
    lock.ListenForRaise([&mainWindow] { BringToFront(mainWindow.data()); });

    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::unique_ptr<TfrmMain> window;
    try {
        window = std::make_unique<TfrmMain>(arguments, DefaultIniPath());
    } catch (const Exception& error) {
        ShowErrorMessage(error.Message());
        return 0;
    }
    mainWindow = window.get();
    window->show();
    app.exec();
    return 0;
}
