#include "ui/main_window.h"

#include "gui/key_state.h"
#include "gui/message_boxes.h"
#include "mail/jpconv.h"
#include "net/pop3_client.h"
#include "platform/launcher.h"
#include "platform/secret_store.h"
#include "platform/sjis_codec.h"
#include "settings/keyring_password.h"
#include "settings/settings_file.h"
#include "ui/about_dialog.h"
#include "ui/check_run.h"
#include "ui/config_dialog.h"
#include "ui/delete_run.h"
#include "ui/mail_list.h"
#include "ui/mail_run.h"
#include "ui/postlet_font.h"
#include "ui/preview_run.h"
#include "ui/preview_window.h"
#include "ui/repaint_throttle.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// How long a close lets a preview run end with QUIT, at most; nothing is deleted in
// a preview session, so a server that keeps silent longer is simply left.
constexpr int kPreviewCloseGraceMs = 2000;

QSize PrimaryScreenSize() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry().size();
    return {1024, 768};
}

} // namespace

// Marks a run as under way: the list keeps its selection and order, and the window
// repaints only now and then.
class TfrmMain::RunScope {
public:
    explicit RunScope(TfrmMain& window) : window_(window) {
        window_.RunActive_ = true;
        window_.MailList_->SetFrozen(true);
        window_.Throttle_->SetActive(true);
    }
    ~RunScope() {
        window_.MailList_->Flush();
        // Whatever the outcome, the rows on show have their numbers and sizes whole.
        window_.FitNumberColumns();
        window_.MailList_->SetFrozen(false);
        window_.RunActive_ = false;
        window_.DeleteRun_ = nullptr;
        window_.PreviewRunActive_ = false;
        window_.CloseDeadline_.stop();
        window_.Throttle_->SetActive(false);
        if (window_.CloseRequested_ && window_.isVisible()) {
            // A close waited for the run to end honestly; it goes ahead now.
            QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
        }
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    TfrmMain& window_;
};

TfrmMain::TfrmMain(const std::vector<std::string>& arguments, const std::string& defaultIniPath,
                   QWidget* parent)
    : QMainWindow(parent) {
    BuildWindow();
    FormCreate(arguments, defaultIniPath);
}

TfrmMain::~TfrmMain() {
    // The client goes first: its destruction may still touch the window's state.
    delete Pop3_;
    Pop3_ = nullptr;
}

QToolButton* TfrmMain::AddToolButton(const char* objectName, int left, const char* hint,
                                     Picture picture) {
    auto* button = new QToolButton(ToolbarPanel);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setGeometry(left, 2, 25, 25);
    button->setToolTip(QString::fromUtf8(hint));
    button->setAccessibleName(QString::fromUtf8(hint));
    const QPixmap pixmap = PostletPicture(picture);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(pixmap.size());
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

void TfrmMain::BuildWindow() {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Postlet"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(ProgramIcon());
    setFont(PostletFont());
    setMinimumSize(235, 155);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolbarPanel = new QWidget(central);
    ToolbarPanel->setObjectName(QStringLiteral("ToolbarPanel"));
    ToolbarPanel->setFixedHeight(29);
    layout->addWidget(ToolbarPanel);

    sbtnExit = AddToolButton("sbtnExit", 6, "閉じる", Picture::Exit);
    sbtnMailer = AddToolButton("sbtnMailer", 31, "ﾒｰﾗを起動して閉じる", Picture::Mailer);
    sbtnCheck = AddToolButton("sbtnCheck", 58, "ﾒｰﾙﾁｪｯｸ開始", Picture::Check);
    sbtnDel = AddToolButton("sbtnDel", 83, "ﾒｰﾙ削除", Picture::Delete);
    sbtnSetup = AddToolButton("sbtnSetup", 110, "設定", Picture::Setup);
    sbtnHelp = AddToolButton("sbtnHelp", 135, "about", Picture::About);
    sbtnCheck->setEnabled(false);
    sbtnDel->setEnabled(false);

    connect(sbtnExit, &QToolButton::clicked, this, &TfrmMain::sbtnExitClick);
    connect(sbtnMailer, &QToolButton::clicked, this, &TfrmMain::sbtnMailerClick);
    connect(sbtnCheck, &QToolButton::clicked, this, &TfrmMain::sbtnCheckClick);
    connect(sbtnDel, &QToolButton::clicked, this, &TfrmMain::sbtnDelClick);
    connect(sbtnSetup, &QToolButton::clicked, this, &TfrmMain::sbtnSetupClick);
    connect(sbtnHelp, &QToolButton::clicked, this, &TfrmMain::sbtnHelpClick);

    ListView = new QTreeWidget(central);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setAccessibleName(QString::fromUtf8("ﾒｰﾙﾘｽﾄ"));
    ListView->setColumnCount(4);
    ListView->setHeaderLabels({QStringLiteral("No."), QString::fromUtf8("ｻｲｽﾞ"),
                               QString::fromUtf8("差出人"), QString::fromUtf8("題名")});
    ListView->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    ListView->setRootIsDecorated(false);
    ListView->setItemsExpandable(false);
    ListView->setUniformRowHeights(true);
    ListView->setAllColumnsShowFocus(true);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setTextElideMode(Qt::ElideRight);
    ListView->header()->setSectionsMovable(false);
    ListView->header()->setSectionsClickable(true);
    ListView->header()->setStretchLastSection(false);
    connect(ListView->header(), &QHeaderView::sectionClicked, this, &TfrmMain::ListViewColumnClick);
    connect(ListView, &QTreeWidget::itemActivated, this, &TfrmMain::ListViewItemActivated);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView, &QWidget::customContextMenuRequested, this, &TfrmMain::ListViewContextMenu);
    layout->addWidget(ListView, 1);
    MailList_ = std::make_unique<MailList>(ListView);
    setCentralWidget(central);

    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName(QStringLiteral("StatusText"));
    statusBar()->setObjectName(QStringLiteral("StatusBar"));
    statusBar()->setSizeGripEnabled(true);
    statusBar()->setFixedHeight(19);
    statusBar()->addWidget(StatusLabel, 1);

    Pop3_ = new TPop3Client(this);
    Pop3_->setObjectName(QStringLiteral("Pop3"));
    Pop3_->SetPort(110);
    Pop3_->SetReportLevel(0);
    Throttle_ = std::make_unique<RepaintThrottle>(this);
    CloseDeadline_.setSingleShot(true);
    connect(&CloseDeadline_, &QTimer::timeout, this, [this] { Pop3_->Cancel(); });
    MailList_->OnRowsShown = [this] { FitNumberColumns(); };
}

void TfrmMain::FormCreate(const std::vector<std::string>& arguments,
                          const std::string& defaultIniPath) {
    SortKind_ = 1;
    AutoMode_ = 0;
    SetupData_.iniPath = defaultIniPath;
    const CommandLine line = ParseCommandLine(arguments);
    if (line.autoMode)
        AutoMode_ = 1;
    if (!line.iniPath.empty())
        SetupData_.iniPath = line.iniPath;

    SetConverterOption("sm");

    const QSize screen = PrimaryScreenSize();
    const WindowGeometry g =
        ReadWindowGeometry(SetupData_.iniPath, screen.width(), screen.height());
    setGeometry(g.x, g.y, g.w, g.h);

    SetColumnWidths(30, 40, 50, -2);

    ReadSettings(SetupData_);
    const SecretStore keyring;
    // A new settings file keeps the password in the keyring when there is one.
    if (!SetupSaved(SetupData_.iniPath))
        SetupData_.passStore = keyring.Available() ? 1 : 0;
    if (SetupData_.passStore != 0 && !SetupData_.host.empty() && !SetupData_.user.empty()) {
        try {
            SetupData_.pass = ReadKeyringPassword(SetupData_, keyring).value_or(std::string());
        } catch (const ESecretStoreError& error) {
            // Without its password the settings are incomplete: the setup dialog
            // opens below, where the password can be typed for this run.
            ShowMessage(this, FailureBoxText(Sjis("ｷｰﾘﾝｸﾞからﾊﾟｽﾜｰﾄﾞを読み出せませんでした。"
                                                  "今回使うﾊﾟｽﾜｰﾄﾞを入力して下さい。"),
                                             error));
        }
    }

    if (SetupData_.IsComplete()) {
        sbtnCheck->setEnabled(true);
    } else {
        AutoMode_ = 0;
        sbtnSetupClick();
    }
}

void TfrmMain::SetStatusText(const std::string& text) {
    StatusText_ = text;
    const QString shown = FromSjis(text);
    StatusLabel->setText(shown);
    // The name is the text, so a screen reader reads the status and is told of each
    // change (a label announces nothing by itself when its text changes).
    StatusLabel->setAccessibleName(shown);
}

void TfrmMain::SetColumnWidths(int no, int size, int sender, int subject) {
    ColumnWidths_[0] = no;
    ColumnWidths_[1] = size;
    ColumnWidths_[2] = sender;
    ColumnWidths_[3] = subject;
    ApplyColumnWidths();
}

void TfrmMain::ApplyColumnWidths() {
    QHeaderView* header = ListView->header();
    int used = 0;
    for (int column = 0; column < 4; ++column) {
        const int width = ColumnWidths_[column];
        int pixels = width;
        if (width == -1) {
            ListView->resizeColumnToContents(column);
            pixels = header->sectionSize(column);
        } else if (width == -2) {
            // The caption's width, and never so narrow that the entries are cut:
            // Qt pads cells more than the designed list did.
            // (resizeColumnToContents takes the larger of the caption and the entries.)
            ListView->resizeColumnToContents(column);
            pixels = header->sectionSize(column);
            if (column == 3)
                pixels = std::max(pixels, ListView->viewport()->width() - used);
        }
        if (column < 2)
            pixels = std::max(pixels, NumberColumnWidth(column));
        header->resizeSection(column, pixels);
        used += pixels;
    }
}

int TfrmMain::NumberColumnWidth(int column) {
    // The view measures only the rows on screen; the widest text may be elsewhere.
    MailRow* widest = column == 0 ? MailList_->WidestNumberRow() : MailList_->LargestSizeRow();
    if (!widest)
        return 0;
    return ListView->sizeHintForIndex(ListView->indexFromItem(widest, column)).width();
}

void TfrmMain::FitNumberColumns() {
    QHeaderView* header = ListView->header();
    for (int column = 0; column < 2; ++column) {
        const int needed = NumberColumnWidth(column);
        if (header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (ColumnWidths_[3] == -2)
        ApplyColumnWidths();
}

void TfrmMain::EnableCheckIfComplete() {
    if (SetupData_.IsComplete())
        sbtnCheck->setEnabled(true);
}

void TfrmMain::sbtnCheckClick() {
    RunScope scope(*this);
    CheckRun run(*this, *Pop3_, SetupData_, AutoCheck_);
    run.Run(CheckVerdict_, SortKind_);
}

void TfrmMain::sbtnDelClick() {
    if (MailList_->SelectedCount() == 0)
        Beep(BeepKind::Asterisk);
    RunScope scope(*this);
    // The work is fixed at the click: the chosen rows, in their order. The list stays
    // as it is until the run ends.
    DeleteRun run(*this, *Pop3_, SetupData_, MailList_->SelectedRows());
    DeleteRun_ = &run;
    run.Run(SortKind_);
}

MessageAnswer TfrmMain::AskQuestion(const std::string& text) {
    // A question needs the window it belongs to: the automatic mode's check runs
    // minimised.
    if (isMinimized())
        showNormal();
    return ShowMessage(this, text, MessageIcon::Question, MessageButtons::OkCancel);
}

void TfrmMain::ShowErrorBox(const std::string& text) {
    ShowMessage(this, text, MessageIcon::Error);
}

void TfrmMain::DisableToolbar() {
    for (QToolButton* button : {sbtnExit, sbtnMailer, sbtnDel, sbtnCheck, sbtnSetup})
        button->setEnabled(false);
}

void TfrmMain::RestoreToolbar(bool deleteEnabled) {
    for (QToolButton* button : {sbtnExit, sbtnMailer, sbtnCheck, sbtnSetup})
        button->setEnabled(true);
    sbtnDel->setEnabled(deleteEnabled);
}

void TfrmMain::SetBusyCursor(bool busy) {
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TfrmMain::ReapplyColumnWidths() {
    ApplyColumnWidths();
}

void TfrmMain::sbtnExitClick() {
    close();
}

void TfrmMain::sbtnSetupClick() {
    {
        TfrmConfig dialog(SetupData_, this);
        dialog.exec();
    }
    EnableCheckIfComplete();
}

void TfrmMain::sbtnHelpClick() {
    TfrmAbout dialog(this);
    dialog.exec();
}

void TfrmMain::sbtnMailerClick() {
    if (!SetupData_.mail.empty())
        StartMailProgram(SetupData_.mail);
    close();
}

void TfrmMain::ListViewColumnClick(int column) {
    // A run works on the list as it found it; its order changes only afterwards.
    if (RunActive())
        return;
    const std::string caption =
        ToSjis(ListView->headerItem()->text(column)).value_or(std::string());
    SortKind_ = MailList::SortKindForCaption(caption);
    MailList_->SortRows(SortKind_);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!Shown_) {
        Shown_ = true;
        // After the window is on the screen, not inside its showing.
        QMetaObject::invokeMethod(this, &TfrmMain::FormShow, Qt::QueuedConnection);
    }
}

void TfrmMain::FormShow() {
    if (AutoMode_ == 0)
        return;
    if (IsShiftHeld()) {
        AutoMode_ = 0;
        return;
    }
    // A server that asked for a pause between log-ins is not checked before it is over;
    // the window stays as it is and says how long is left.
    if (SecondsBeforeNextCheck(SetupData_) == 0)
        showMinimized();
    AutoCheck_ = true;
    sbtnCheckClick();
    AutoCheck_ = false;
    if (CloseRequested_)
        return;
    if (CheckVerdict_ > 0) {
        showNormal();
    } else if (CheckVerdict_ == 0) {
        if (!SetupData_.mail.empty())
            StartMailProgram(SetupData_.mail);
        close();
    } else {
        close();
    }
}

void TfrmMain::FormCloseQuery() {
    // The normal geometry, also when minimised at this moment.
    const QRect normal = isMinimized() || isMaximized() ? normalGeometry() : geometry();
    // One replacement for all four; a file that cannot be written keeps its old
    // values, and closing says nothing of it.
    WriteWindowGeometry(SetupData_.iniPath,
                        {normal.x(), normal.y(), normal.width(), normal.height()});
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (DeleteRun_ && DeleteRun_->MustFinishBeforeClose()) {
        // Accepted deletions take effect only with QUIT: the run sends no further
        // DELE, waits for the reply in flight, logs out, and then closes the window.
        // A server that does not answer in time makes the waits give up.
        if (!CloseRequested_) {
            CloseRequested_ = true;
            const int timeout = Pop3_->ReadTimeout();
            CloseDeadline_.start(timeout > 0 ? timeout : TSocketTransport::kDefaultReadTimeoutMs);
        }
        event->ignore();
        return;
    }
    FormCloseQuery();
    if (RunActive()) {
        CloseRequested_ = true;
        if (PreviewRunActive_) {
            // A preview stops at its next step and logs out while the server answers;
            // its wait gives up soon, since nothing is lost without QUIT.
            const int timeout = Pop3_->ReadTimeout();
            CloseDeadline_.start(timeout > 0 ? std::min(timeout, kPreviewCloseGraceMs)
                                             : kPreviewCloseGraceMs);
        } else {
            // End the run first: its wait gives up at once, and it leaves quietly.
            Pop3_->Cancel();
        }
    }
    if (Preview_)
        Preview_->close();
    event->accept();
}

void TfrmMain::PreviewRow(MailRow* row) {
    if (RunActive() || row == nullptr)
        return;
    // The last preview goes at once: nothing of it may stand for this row's message.
    if (Preview_) {
        Preview_->close();
        Preview_->Clear();
    }
    const std::string status = StatusText_;
    std::optional<MessagePreview> preview;
    {
        RunScope scope(*this);
        PreviewRunActive_ = true;
        PreviewRun run(*this, *Pop3_, SetupData_, row->Chosen(), sbtnDel->isEnabled());
        preview = run.Run();
    }
    if (CloseRequested_)
        return;
    // The list is as it was, and so is what the status bar said of it.
    SetStatusText(status);
    if (!preview)
        return;
    if (!Preview_)
        Preview_ = new TfrmPreview(this);
    Preview_->ShowPreview(*preview);
}

void TfrmMain::ListViewItemActivated(QTreeWidgetItem* item) {
    PreviewRow(static_cast<MailRow*>(item));
}

void TfrmMain::ListViewContextMenu(const QPoint& pos) {
    auto* row = static_cast<MailRow*>(ListView->itemAt(pos));
    if (row == nullptr)
        return;
    const std::unique_ptr<QMenu> menu(BuildRowMenu(row));
    menu->exec(ListView->viewport()->mapToGlobal(pos));
}

QMenu* TfrmMain::BuildRowMenu(MailRow* row) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RowMenu"));
    AddRowAction(menu, "actPreview", "内容を表示", row, &TfrmMain::PreviewRow);
    return menu;
}

void TfrmMain::AddRowAction(QMenu* menu, const char* objectName, const char* text, MailRow* row,
                            void (TfrmMain::*handler)(MailRow*)) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(QString::fromLatin1(objectName));
    action->setEnabled(!RunActive());
    // The row is found again when the item acts: the list may have changed meanwhile.
    const QPersistentModelIndex where(
        ListView->model()->index(ListView->indexOfTopLevelItem(row), 0));
    connect(
        action, &QAction::triggered, this,
        [this, where, handler] {
            if (!where.isValid() || RunActive())
                return;
            (this->*handler)(static_cast<MailRow*>(ListView->topLevelItem(where.row())));
        },
        // After the menu's own loop has ended, not inside it.
        Qt::QueuedConnection);
}
