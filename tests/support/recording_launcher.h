#pragma once

#include "platform/launcher.h"

#include <QStringList>

#include <vector>

// Starts nothing: records each mail program start it is asked for and answers as
// `startable` says. Put in place for its lifetime.
class RecordingLauncher : public Launcher {
public:
    RecordingLauncher() { SetLauncher(this); }
    ~RecordingLauncher() override { SetLauncher(nullptr); }
    RecordingLauncher(const RecordingLauncher&) = delete;
    RecordingLauncher& operator=(const RecordingLauncher&) = delete;

    bool Start(const QStringList& words) override {
        started.push_back(words);
        return startable;
    }

    std::vector<QStringList> started;
    bool startable = true;
};
