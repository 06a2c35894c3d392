// The process entry: one running copy per user, then the main window.
#include "platform/application.h"
#include "platform/exception.h"
#include "platform/instance_lock.h"
#include "platform/message_boxes.h"
#include "platform/sjis_codec.h"
#include "settings/ini_location.h"
#include "ui/main_window.h"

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

    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::unique_ptr<TfrmMain> window;
    try {
        window = std::make_unique<TfrmMain>(arguments, DefaultIniPath());
    } catch (const Exception& error) {
        ShowErrorMessage(error.Message());
        return 0;
    }
    lock.ListenForRaise([w = window.get()] {
        if (w->isMinimized())
            w->showNormal();
        w->raise();
        w->activateWindow();
    });
    window->show();
    app.exec();
    return 0;
}
