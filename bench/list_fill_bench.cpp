// Fills the mail list with 10,000 rows of Japanese senders and subjects the way a
// check does (row by row, the status text per row, the window's events served
// between rows) and times the fill and a sort by each of the four kinds.
#include "gui/application.h"
#include "platform/sjis_codec.h"
#include "ui/mail_list.h"
#include "ui/main_window.h"
#include "ui/repaint_throttle.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Takes the row count from the first argument, 10000 when it is absent; the environment variables
// NOTHROTTLE and NOPUMP switch off the repaint throttle and the serving of events between rows, so
// each cost can be measured apart.
int main(int argc, char** argv) {
    PostletApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;

    QTemporaryDir dir;
    const std::string ini = dir.filePath("default.ini").toStdString();
    // The temporary stream is flushed and closed at the end of this statement, so the settings
    // file is complete before the window reads it on the next line.
    std::ofstream(ini) << "[Setup]\r\nhost=h\r\nuser=u\r\npass=bx\r\nmail=m\r\n";
    TfrmMain window({}, ini);
    window.resize(800, 600);
    window.show();
    QCoreApplication::processEvents();

    // Half-width katakana, brackets, circled digits and enclosed company marks are mixed in so
    // that the conversion and the list's drawing meet more than plain kanji.
    const std::vector<std::string> families = {"山田", "佐藤", "鈴木", "高橋", "田中",  "伊藤",
                                               "渡辺", "中村", "小林", "加藤", "ｱﾏｿﾞﾝ", "楽天"};
    const std::vector<std::string> topics = {"会議のお知らせ",   "【重要】請求書の送付について",
                                             "Re: 見積もりの件", "ｾｰﾙのご案内",
                                             "週報 第①回",       "㈱サンプル 定例会"};
    std::vector<std::string> senders;
    std::vector<std::string> subjects;
    for (int i = 0; i < rows; ++i) {
        senders.push_back(Sjis(families[i % families.size()] + "太郎 <user" + std::to_string(i) +
                               "@example.jp>"));
        subjects.push_back(Sjis(topics[(i * 7) % topics.size()] + " " + std::to_string(i)));
    }

    RepaintThrottle throttle(&window);
    throttle.SetActive(!std::getenv("NOTHROTTLE"));
    const std::string progress = Sjis("ﾍｯﾀﾞ取得中 (");
    QElapsedTimer clock;
    clock.start();
    MailList& list = window.Mails();
    list.Clear();
    for (int n = 1; n <= rows; ++n) {
        // Sizes run from 1 to 3000, for example row 100 gets 3700 % 3000 + 1 = 701, so the sort by
        // size has many distinct keys.
        list.AddMailRow(n, (n * 37) % 3000 + 1, senders[n - 1], subjects[n - 1]);
        window.SetStatusText(progress + std::to_string(n) + "/" + std::to_string(rows) + ")");
        if (!std::getenv("NOPUMP"))
            QCoreApplication::processEvents();
    }
    // Switching the throttle off and serving events once more lets the last deferred repaint fall
    // inside the fill time.
    throttle.SetActive(false);
    QCoreApplication::processEvents();
    std::printf("fill %d rows: %.1f ms (%.1f us a row)\n", rows, clock.nsecsElapsed() / 1e6,
                clock.nsecsElapsed() / 1e3 / rows);

    const char* names[] = {"number", "size", "sender", "subject"};
    // The order of kinds matters: the first sort by size starts from rows in number order, and the
    // last sort by sender starts from rows already sorted by sender.
    for (int kind : {1, 0, 2, 3, 2}) {
        clock.restart();
        list.SortRows(kind);
        QCoreApplication::processEvents();
        std::printf("sort by %-7s: %.1f ms\n", names[kind], clock.nsecsElapsed() / 1e6);
    }
    return 0;
}
