#pragma once

#include "settings/ini_location.h"
#include "settings/setup_data.h"
#include "ui/postlet_icons.h"

#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MailList;
class MailRow;
class UniqueIdIndex;
struct ChosenMail;
class QLabel;
class QToolButton;
class QTreeWidget;
class QWidget;
class RepaintThrottle;
class TPop3Client;

// The main window: a toolbar of six buttons, the mail list and the status bar. It
// owns the settings block, the POP3 client and the state of the runs.
class TfrmMain : public QMainWindow {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments after the program name, as bytes.
    // `defaultIniPath` is where the settings file lies unless an argument names one.
    TfrmMain(const std::vector<std::string>& arguments, const std::string& defaultIniPath,
             QWidget* parent = nullptr);
    ~TfrmMain() override;

    SetupData& Setup() { return SetupData_; }
    std::int32_t SortKind() const { return SortKind_; }
    std::int32_t AutoMode() const { return AutoMode_; }
    std::int32_t CheckVerdict() const { return CheckVerdict_; }
    TPop3Client& Pop3() { return *Pop3_; }
    MailList& Mails() { return *MailList_; }
    // A check or delete run is under way.
    bool RunActive() const { return Run_ != RunKind::None; }

    // The status bar's one text, in Shift_JIS bytes.
    void SetStatusText(const std::string& text);
    std::string StatusText() const { return StatusText_; }

    // Column widths in pixels, or -1 (widest entry) or -2 (the caption; on the last
    // column, the rest of the list's width).
    void SetColumnWidths(int no, int size, int sender, int subject);

    // The toolbar's handlers.
    void sbtnExitClick();
    void sbtnMailerClick();
    void sbtnCheckClick();
    void sbtnDelClick();
    void sbtnSetupClick();
    void sbtnHelpClick();
    void ListViewColumnClick(int column);
    // The automatic mode, carried out once when the window is first shown.
    void FormShow();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class RunScope;
    enum class RunKind { None, Check, Delete };

    void BuildWindow();
    void FormCreate(const std::vector<std::string>& arguments, const std::string& defaultIniPath);
    void FormCloseQuery();
    QToolButton* AddToolButton(const char* objectName, int left, const char* hint, Picture picture);
    void ApplyColumnWidths();
    void EnableCheckIfComplete();
    void PrepareConnection();
    // Connects with the settings, or reports the failure and restores the toolbar.
    bool ConnectForRun();
    void DisableToolbar();
    // Exit, mailer, check and setup enabled, in that order; delete as given.
    void RestoreToolbar(bool deleteEnabled);
    // The message number `mail` has on the server now, or EMessageNotFound when that
    // cannot be told for certain. `deleted`: numbers deleted earlier in the session.
    std::int32_t LocateMessage(const ChosenMail& mail, const UniqueIdIndex* uniqueIds,
                               const std::vector<std::int32_t>& deleted);
    // QUIT, which makes the accepted deletions take effect; false when it failed and
    // the server kept every message.
    bool CommitDeletions();
    void FetchAllSummaries(std::int32_t count);
    // Widens the number and size columns until their widest texts fit.
    void FitNumberColumns();
    int NumberColumnWidth(int column);
    // After a failure on an open connection: QUIT and close, a failing QUIT ignored.
    void CloseAfterFailure();

public:
    // The window's parts, named as the window names them.
    QWidget* Panel1 = nullptr;
    QToolButton* sbtnExit = nullptr;
    QToolButton* sbtnMailer = nullptr;
    QToolButton* sbtnCheck = nullptr;
    QToolButton* sbtnDel = nullptr;
    QToolButton* sbtnSetup = nullptr;
    QToolButton* sbtnHelp = nullptr;
    QTreeWidget* ListView = nullptr;
    QLabel* StatusLabel = nullptr;

private:
    std::int32_t SortKind_ = 1;
    SetupData SetupData_;
    std::int32_t AutoMode_ = 0;
    std::int32_t CheckVerdict_ = 1;
    std::string StatusText_;
    int ColumnWidths_[4] = {30, 40, 50, -2};
    TPop3Client* Pop3_ = nullptr;
    std::unique_ptr<MailList> MailList_;
    std::unique_ptr<RepaintThrottle> Throttle_;
    RunKind Run_ = RunKind::None;
    // DELE commands sent in this delete run: from the first on, a close waits for QUIT.
    int DeletesSent_ = 0;
    // Bounds how long a close waits for a delete run to end.
    QTimer CloseDeadline_;
    bool CloseRequested_ = false;
    bool Shown_ = false;
};
