#include "ui/main_window.h"

#include "gui/key_state.h"
#include "gui/message_boxes.h"
#include "mail/jpconv.h"
#include "net/pop3_client.h"
#include "platform/integer_text.h"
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
#include "ui/oauth_session.h"
#include "ui/postlet_font.h"
#include "ui/preview_run.h"
#include "ui/preview_window.h"
#include "ui/repaint_throttle.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

// What a first setup proposes: the tls setting's value for TLS from the first byte,
// and the port of POP3 over TLS.
constexpr std::int32_t kImplicitTls = 2;
constexpr std::int32_t kImplicitTlsPort = 995;

// The narrowest an automatic sender column gets to leave the subject its third.
constexpr int kLeastSenderWidth = 50;
// A stored column width beyond this is not ours.
constexpr int kMostColumnWidth = 10000;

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
        window_.CancelRequested_ = false;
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
                                     Picture picture, const char* key) {
    auto* button = new QToolButton(ToolbarPanel);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAutoRaise(true);
    button->setGeometry(left, 2, 25, 25);
    // The hint as designed, and the button's key on a line below it.
    button->setToolTip(key ? QString::fromUtf8(hint) + u'\n' + QString::fromUtf8(key)
                           : QString::fromUtf8(hint));
    button->setAccessibleName(QString::fromUtf8(hint));
    button->setIcon(PostletIcon(picture));
    button->setIconSize(PostletPicture(picture).size());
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

    sbtnExit = AddToolButton("sbtnExit", 6, "閉じる", Picture::Exit, "実行中の処理の中断: Esc");
    sbtnMailer = AddToolButton("sbtnMailer", 31, "ﾒｰﾗを起動して閉じる", Picture::Mailer);
    sbtnCheck = AddToolButton("sbtnCheck", 58, "ﾒｰﾙﾁｪｯｸ開始", Picture::Check, "F5");
    sbtnDel = AddToolButton("sbtnDel", 83, "ﾒｰﾙ削除", Picture::Delete, "Delete");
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
    connect(ListView->header(), &QHeaderView::sectionResized, this,
            &TfrmMain::ListViewColumnResized);
    ListView->header()->setSortIndicatorShown(true);
    ListView->header()->setSortIndicator(1, Qt::DescendingOrder);
    ReapplyWidths_.setSingleShot(true);
    ReapplyWidths_.setInterval(0);
    connect(&ReapplyWidths_, &QTimer::timeout, this, &TfrmMain::ApplyColumnWidths);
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

    OAuth_ = std::make_unique<OAuthSession>();
    Pop3_ = new TPop3Client(this);
    Pop3_->setObjectName(QStringLiteral("Pop3"));
    Pop3_->SetPort(110);
    Pop3_->SetReportLevel(0);
    Throttle_ = std::make_unique<RepaintThrottle>(this);
    // The window's keys. Each acts as its button would, so a disabled button's key
    // does nothing.
    actCancel = AddKey("actCancel", Qt::Key_Escape, [this] { CancelRun(); });
    actCheck = AddKey("actCheck", Qt::Key_F5, [this] { sbtnCheck->click(); });
    actDelete = AddKey("actDelete", Qt::Key_Delete, [this] { sbtnDel->click(); });
    actSelectAll = AddKey("actSelectAll", QKeySequence::SelectAll, [this] {
        if (!RunActive())
            ListView->selectAll();
    });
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
    SetUserColumnWidths(g.columns);

    ReadSettings(SetupData_);
    const SecretStore keyring;
    // A new settings file keeps the password in the keyring when there is one, and
    // proposes TLS from the first byte on its port, which most providers ask for
    // (RFC 8314). A file saved before keeps what it says: without a tls key, none.
    if (!SetupSaved(SetupData_.iniPath)) {
        SetupData_.passStore = keyring.Available() ? 1 : 0;
        SetupData_.tls = kImplicitTls;
        SetupData_.port = kImplicitTlsPort;
    }
    if (SetupData_.passStore != 0 && !SetupData_.UsesOAuth() && !SetupData_.host.empty() &&
        !SetupData_.user.empty()) {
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
    const QScopedValueRollback applying(ApplyingWidths_, true);
    const int listWidth = ListView->viewport()->width();
    // The subject is what tells mails apart: no sender, however long, takes it away.
    const int subjectLeast = listWidth / 3;
    int used = 0;
    for (int column = 0; column < 4; ++column) {
        const int width = ColumnWidths_[column];
        int pixels = width;
        if (UserWidths_[column] > 0) {
            // The user's width is kept as set.
            pixels = UserWidths_[column];
        } else if (column == 3 && width == -2) {
            // The rest of the list; a longer subject ends in "…" (its tooltip holds it).
            pixels = listWidth - used;
        } else if (width == -1 || width == -2) {
            // -2 is the caption's width, and never so narrow that the entries are cut:
            // Qt pads cells more than the designed list did.
            // (resizeColumnToContents takes the larger of the caption and the entries.)
            ListView->resizeColumnToContents(column);
            pixels = header->sectionSize(column);
            if (column == 2)
                pixels =
                    std::max(std::min(pixels, listWidth - used - subjectLeast), kLeastSenderWidth);
        }
        if (column < 2 && UserWidths_[column] == 0)
            pixels = std::max(pixels, NumberColumnWidth(column));
        if (column == 3)
            pixels = std::max(pixels, subjectLeast);
        header->resizeSection(column, pixels);
        used += pixels;
    }
}

void TfrmMain::ListViewColumnResized(int column, int /*oldSize*/, int newSize) {
    if (ApplyingWidths_ || column < 0 || column >= 4)
        return;
    // Only the user resizes a column outside ApplyColumnWidths: the width is his from
    // now on. The others follow once the drag has moved on (the subject fills the rest
    // and keeps its third).
    UserWidths_[column] = std::max(newSize, 1);
    if (!ReapplyWidths_.isActive())
        ReapplyWidths_.start();
}

std::string TfrmMain::UserColumnWidths() const {
    if (std::all_of(std::begin(UserWidths_), std::end(UserWidths_), [](int w) { return w == 0; }))
        return {};
    std::string text;
    for (int column = 0; column < 4; ++column)
        text += (column ? "," : "") + std::to_string(UserWidths_[column]);
    return text;
}

void TfrmMain::SetUserColumnWidths(const std::string& text) {
    // Four widths or none: a value that is not ours leaves the program's widths.
    int widths[4] = {};
    std::size_t start = 0;
    for (int column = 0; column < 4; ++column) {
        const std::size_t end = column < 3 ? text.find(',', start) : text.size();
        if (end == std::string::npos)
            return;
        const std::optional<std::int32_t> width = TryParseInteger(text.substr(start, end - start));
        if (!width || *width < 0 || *width > kMostColumnWidth)
            return;
        widths[column] = *width;
        start = end + 1;
    }
    std::copy(std::begin(widths), std::end(widths), std::begin(UserWidths_));
    ApplyColumnWidths();
}

int TfrmMain::NumberColumnWidth(int column) {
    // The view measures only the rows on screen; the widest text may be elsewhere.
    int width = 0;
    for (MailRow* widest :
         column == 0 ? std::vector{MailList_->WidestNumberRow(), MailList_->WidestMarkedRow()}
                     : std::vector{MailList_->LargestSizeRow()}) {
        if (widest)
            width = std::max(
                width, ListView->sizeHintForIndex(ListView->indexFromItem(widest, column)).width());
    }
    return width;
}

void TfrmMain::FitNumberColumns() {
    QHeaderView* header = ListView->header();
    const QScopedValueRollback applying(ApplyingWidths_, true);
    for (int column = 0; column < 2; ++column) {
        if (UserWidths_[column] > 0)
            continue;
        const int needed = NumberColumnWidth(column);
        if (header->sectionSize(column) < needed)
            header->resizeSection(column, needed);
    }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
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

MessageAnswer TfrmMain::AskQuestion(const std::string& text, bool offerAll) {
    // A question needs the window it belongs to: the automatic mode's check runs
    // minimised.
    if (isMinimized())
        showNormal();
    return ShowMessage(this, text, MessageIcon::Question,
                       offerAll ? MessageButtons::OkAllCancel : MessageButtons::OkCancel);
}

void TfrmMain::ShowErrorBox(const std::string& text) {
    ShowMessage(this, text, MessageIcon::Error);
}

void TfrmMain::DisableToolbar() {
    // Exit stays: a run can always be left, and closing ends it first.
    for (QToolButton* button : {sbtnMailer, sbtnDel, sbtnCheck, sbtnSetup})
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
        dialog.SetOAuthSession(OAuth_.get());
        dialog.exec();
    }
    EnableCheckIfComplete();
}

void TfrmMain::sbtnHelpClick() {
    TfrmAbout dialog(this);
    dialog.exec();
}

bool TfrmMain::StartMailer() {
    if (StartMailProgram(SetupData_.mail))
        return true;
    // The user asked for the mail program and nothing started: say so, with the
    // command line, and stay, rather than vanish as if all had gone well.
    ShowMessage(this, Sjis("ﾒｰﾗを起動できませんでした。") + "\n" + SetupData_.mail);
    return false;
}

void TfrmMain::sbtnMailerClick() {
    if (!SetupData_.mail.empty() && !StartMailer())
        return;
    close();
}

void TfrmMain::ListViewColumnClick(int column) {
    // A run works on the list as it found it; its order changes only afterwards.
    if (RunActive()) {
        MailList_->ShowSortIndicator(SortKind_); // the header's click changed it
        return;
    }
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
        // The list stays open instead of the mail program: the status says why.
        const MailList::MarkCounts marks = MailList_->CountMarks();
        std::string why;
        if (marks.large > 0)
            why = Sjis("ｻｲｽﾞが大きいﾒｰﾙ ") + std::to_string(marks.large) + Sjis("件");
        if (marks.watched > 0)
            why += (why.empty() ? "" : Sjis("、")) + Sjis("監視中の発信人 ") +
                   std::to_string(marks.watched) + Sjis("件");
        if (!why.empty())
            SetStatusText(StatusText_.empty() ? why : StatusText_ + " " + why);
        showNormal();
    } else if (CheckVerdict_ == 0) {
        if (!SetupData_.mail.empty() && !StartMailer()) {
            showNormal();
            return;
        }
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
    WindowGeometry geometry(normal.x(), normal.y(), normal.width(), normal.height());
    geometry.columns = UserColumnWidths();
    WriteWindowGeometry(SetupData_.iniPath, geometry);
}

void TfrmMain::StartStopDeadline() {
    // A server that does not answer in time makes the waits give up.
    if (CloseDeadline_.isActive())
        return;
    const int timeout = Pop3_->ReadTimeout();
    CloseDeadline_.start(timeout > 0 ? timeout : TSocketTransport::kDefaultReadTimeoutMs);
}

void TfrmMain::CancelRun() {
    if (!RunActive() || CancelRequested_ || CloseRequested_)
        return;
    CancelRequested_ = true;
    if (DeleteRun_ && DeleteRun_->MustFinishBeforeClose()) {
        StartStopDeadline();
        return;
    }
    // Nothing is lost without QUIT: the wait under way gives up at once.
    Pop3_->Cancel();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (DeleteRun_ && DeleteRun_->MustFinishBeforeClose()) {
        // Accepted deletions take effect only with QUIT: the run sends no further
        // DELE, waits for the reply in flight, logs out, and then closes the window.
        CloseRequested_ = true;
        StartStopDeadline();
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

QAction* TfrmMain::AddKey(const char* objectName, const QKeySequence& key,
                          std::function<void()> act) {
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(objectName));
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, std::move(act));
    addAction(action);
    return action;
}

QMenu* TfrmMain::BuildRowMenu(MailRow* row) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("RowMenu"));
    // Each item names its key after a tab, where a menu shows keys.
    AddRowAction(menu, "actPreview", "内容を表示\tEnter", row, &TfrmMain::PreviewRow);
    QAction* remove =
        AddRowAction(menu, "actDeleteRows", "ﾒｰﾙ削除\tDelete", row, &TfrmMain::DeleteFromRow);
    remove->setEnabled(remove->isEnabled() && sbtnDel->isEnabled());
    menu->addSeparator();
    QAction* check = AddRowAction(menu, "actCheckNow", "ﾒｰﾙﾁｪｯｸ開始\tF5", row,
                                  [](TfrmMain& window, MailRow*) { window.sbtnCheck->click(); });
    check->setEnabled(check->isEnabled() && sbtnCheck->isEnabled());
    AddRowAction(menu, "actSelectAllRows", "すべて選択\tCtrl+A", row,
                 [](TfrmMain& window, MailRow*) { window.ListView->selectAll(); });
    return menu;
}

void TfrmMain::DeleteFromRow(MailRow* row) {
    // The row the menu was opened on is among those deleted; a right click on a row
    // outside the selection chose that row alone.
    if (!row->isSelected()) {
        ListView->clearSelection();
        row->setSelected(true);
    }
    sbtnDel->click();
}

QAction* TfrmMain::AddRowAction(QMenu* menu, const char* objectName, const char* text, MailRow* row,
                                void (TfrmMain::*handler)(MailRow*)) {
    return AddRowAction(menu, objectName, text, row,
                        [handler](TfrmMain& window, MailRow* at) { (window.*handler)(at); });
}

QAction* TfrmMain::AddRowAction(QMenu* menu, const char* objectName, const char* text, MailRow* row,
                                std::function<void(TfrmMain&, MailRow*)> handler) {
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
            handler(*this, static_cast<MailRow*>(ListView->topLevelItem(where.row())));
        },
        // After the menu's own loop has ended, not inside it.
        Qt::QueuedConnection);
    return action;
}
