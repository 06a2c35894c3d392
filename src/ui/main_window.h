#pragma once

#include "settings/ini_location.h"
#include "settings/setup_data.h"
#include "ui/postlet_icons.h"
#include "ui/run_window.h"

#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DeleteRun;
class QAction;
class QKeySequence;
class MailList;
class MailRow;
class OAuthSession;
class QLabel;
class QMenu;
class QPoint;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class RepaintThrottle;
class TPop3Client;
class TfrmPreview;

// The main window: a toolbar of six buttons, the mail list and the status bar. It
// owns the settings block, the POP3 client and the state the runs leave; the check
// and delete runs (check_run.h, delete_run.h) work through its RunWindow side.
class TfrmMain : public QMainWindow, private RunWindow {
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
    MailList& Mails() override { return *MailList_; }
    // A check or delete run is under way.
    bool RunActive() const { return RunActive_; }
    // The OAuth 2.0 tokens of the mailbox (the access token in memory).
    OAuthSession& OAuthTokens() { return *OAuth_; }

    // The status bar's one text, in Shift_JIS bytes.
    void SetStatusText(const std::string& text) override;
    std::string StatusText() const { return StatusText_; }

    // Column widths in pixels, or -1 (widest entry) or -2 (the caption; on the last
    // column, the rest of the list's width).
    void SetColumnWidths(int no, int size, int sender, int subject) override;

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
    // Esc: ends the run under way at once, as a failure that says so. A delete run
    // that has sent a DELE sends no further one: it waits for that reply, logs out so
    // that the deletions the window shows take effect, and ends as after a Cancel.
    void CancelRun();

    // Opens the preview of a row's message: a session of its own finds the message
    // and reads its start, and the preview window shows it. Nothing while a run is
    // under way.
    void PreviewRow(MailRow* row);
    // Enter or a double-click on a row.
    void ListViewItemActivated(QTreeWidgetItem* item);
    // The context menu of the row at `pos` (viewport coordinates); none off the rows.
    void ListViewContextMenu(const QPoint& pos);
    // The menu of one row, an item for each thing that can be done with it. Its items
    // act once the menu has closed, on the row if it is still in the list, and are
    // disabled while a run is under way. The caller owns the menu.
    QMenu* BuildRowMenu(MailRow* row);
    // The preview window, once a preview has been shown; null before.
    TfrmPreview* PreviewWindow() const { return Preview_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class RunScope;

    void BuildWindow();
    void FormCreate(const std::vector<std::string>& arguments, const std::string& defaultIniPath);
    void FormCloseQuery();
    // `key`, when given, is named on the tooltip's second line.
    QToolButton* AddToolButton(const char* objectName, int left, const char* hint, Picture picture,
                               const char* key = nullptr);
    QAction* AddKey(const char* objectName, const QKeySequence& key, std::function<void()> act);
    void ApplyColumnWidths();
    // A column's edge dragged by the user.
    void ListViewColumnResized(int column, int oldSize, int newSize);
    // The widths the user set as the settings file keeps them, and back.
    std::string UserColumnWidths() const;
    void SetUserColumnWidths(const std::string& text);
    void EnableCheckIfComplete();
    // Starts the mail program; false after telling the user it could not be started.
    bool StartMailer();
    // Bounds how long a close or a stop waits for a delete run to log out.
    void StartStopDeadline();
    // Widens the number and size columns until their widest texts fit.
    void FitNumberColumns();
    int NumberColumnWidth(int column);
    // Adds an item to a row's menu that calls `handler` with the row.
    QAction* AddRowAction(QMenu* menu, const char* objectName, const char* text, MailRow* row,
                          void (TfrmMain::*handler)(MailRow*));
    QAction* AddRowAction(QMenu* menu, const char* objectName, const char* text, MailRow* row,
                          std::function<void(TfrmMain&, MailRow*)> handler);
    // The row menu's delete: the selected rows, or the row alone when it is not among them.
    void DeleteFromRow(MailRow* row);

    // What the runs ask of the window.
    MessageAnswer AskQuestion(const std::string& text, bool offerAll) override;
    void ShowErrorBox(const std::string& text) override;
    void DisableToolbar() override;
    void RestoreToolbar(bool deleteEnabled) override;
    void SetBusyCursor(bool busy) override;
    void ReapplyColumnWidths() override;
    bool CloseRequested() const override { return CloseRequested_; }
    bool CancelRequested() const override { return CancelRequested_; }
    OAuthSession* OAuth() override { return OAuth_.get(); }

public:
    // The window's parts, named as the window names them.
    QWidget* ToolbarPanel = nullptr;
    QToolButton* sbtnExit = nullptr;
    QToolButton* sbtnMailer = nullptr;
    QToolButton* sbtnCheck = nullptr;
    QToolButton* sbtnDel = nullptr;
    QToolButton* sbtnSetup = nullptr;
    QToolButton* sbtnHelp = nullptr;
    QTreeWidget* ListView = nullptr;
    QLabel* StatusLabel = nullptr;
    // The window's keys: Esc, F5, Delete, Ctrl+A (Enter belongs to the list).
    QAction* actCancel = nullptr;
    QAction* actCheck = nullptr;
    QAction* actDelete = nullptr;
    QAction* actSelectAll = nullptr;

private:
    std::int32_t SortKind_ = 1;
    SetupData SetupData_;
    std::int32_t AutoMode_ = 0;
    std::int32_t CheckVerdict_ = 1;
    std::string StatusText_;
    int ColumnWidths_[4] = {30, 40, 50, -2};
    // Widths the user dragged, in pixels; 0 where the program sizes the column.
    int UserWidths_[4] = {0, 0, 0, 0};
    // The widths are being set by the program, not dragged.
    bool ApplyingWidths_ = false;
    QTimer ReapplyWidths_;
    TPop3Client* Pop3_ = nullptr;
    std::unique_ptr<MailList> MailList_;
    std::unique_ptr<RepaintThrottle> Throttle_;
    bool RunActive_ = false;
    // The delete run under way, if any: a close may have to wait for it.
    DeleteRun* DeleteRun_ = nullptr;
    // A preview run is under way: a close lets it end with QUIT, briefly.
    bool PreviewRunActive_ = false;
    // Bounds how long a close waits for a delete or preview run to end.
    QTimer CloseDeadline_;
    bool CloseRequested_ = false;
    bool CancelRequested_ = false;
    bool Shown_ = false;
    TfrmPreview* Preview_ = nullptr;
    std::unique_ptr<OAuthSession> OAuth_;
    // The check under way is the automatic mode's.
    bool AutoCheck_ = false;
};
