/*
 * Chooses where the settings file lives and reads the two switches the command line can give; both
 * are plain functions that share no state.
 */
#include "settings/ini_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

std::string DefaultIniPath() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = QDir(dir).filePath(QStringLiteral("default.ini"));
    // A writable program directory, or one that already holds default.ini, keeps the file beside
    // the program; otherwise it goes under the user's configuration directory.
    if (QFileInfo(dir).isWritable() || QFileInfo::exists(beside))
        return QFile::encodeName(beside).toStdString();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString postletDir = QDir(config).filePath(QStringLiteral("postlet"));
    QDir().mkpath(postletDir);
    return QFile::encodeName(QDir(postletDir).filePath(QStringLiteral("default.ini")))
        .toStdString();
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    for (const std::string& argument : arguments) {
        if (argument == "-auto")
            line.autoMode = true;
        else if (!argument.empty() && argument[0] == '/')
            line.iniPath = argument;
    }
    return line;
}
