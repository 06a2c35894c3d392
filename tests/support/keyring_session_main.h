#pragma once

// The entry of a test executable that needs the desktop's keyring: outside a private
// session it runs itself again through tests/platform/keyring_session.sh, which gives
// each run a D-Bus session bus and gnome-keyring-daemon of its own and names the kind
// of session in POSTLET_KEYRING_SESSION; inside, it runs the tests `suiteFor` names
// for that kind. Never the user's own keyring.
#include "gui/application.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline int RunInKeyringSessions(int argc, char** argv, const char* script,
                                const char* (*suiteFor)(const std::string& session)) {
    const char* session = std::getenv("POSTLET_KEYRING_SESSION");
    if (!session) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            perror("/proc/self/exe");
            return 1;
        }
        self[length] = '\0';
        std::vector<char*> args = {const_cast<char*>(script), self};
        args.insert(args.end(), argv + 1, argv + argc);
        args.push_back(nullptr);
        execv(args[0], args.data());
        perror(script);
        return 1;
    }
    const char* suite = suiteFor(session);
    if (!suite) {
        std::fprintf(stderr, "unknown keyring session \"%s\"\n", session);
        return 1;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    PostletApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(filter, suite);
    return RUN_ALL_TESTS();
}
