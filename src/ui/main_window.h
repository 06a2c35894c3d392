#pragma once

#include "settings/ini_location.h"
#include "settings/setup_data.h"

#include <QMainWindow>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QToolButton;
class QTreeWidget;
class QWidget;

// The main window: a toolbar of six buttons, the mail list and the status bar.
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

    // The status bar's one text, in Shift_JIS bytes.
    void SetStatusText(const std::string& text);
    std::string StatusText() const { return StatusText_; }

    // Column widths in pixels, or -1 (widest entry) or -2 (the caption; on the last
    // column, the rest of the list's width).
    void SetColumnWidths(int no, int size, int sender, int subject);

    void sbtnExitClick();
    void sbtnSetupClick();
    void sbtnHelpClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildWindow();
    void FormCreate(const std::vector<std::string>& arguments, const std::string& defaultIniPath);
    void FormCloseQuery();
    QToolButton* AddToolButton(const char* objectName, int left, const char* hint,
                               const char* iconPath);
    void ApplyColumnWidths();
    void EnableCheckIfComplete();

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
};
