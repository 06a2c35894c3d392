#include "ui/config_dialog.h"

#include "gui/message_boxes.h"
#include "net/login_mechanism.h"
#include "platform/integer_text.h"
#include "platform/launcher.h"
#include "platform/secret_store.h"
#include "platform/sjis_codec.h"
#include "settings/keyring_password.h"
#include "settings/settings_file.h"
#include "ui/mail_run.h"
#include "ui/postlet_font.h"
#include "ui/postlet_icons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <cerrno>
#include <string>
#include <utility>

namespace {

// The standard ports of POP3 in clear text (and with STLS), the port setting's default,
// and of POP3 over TLS.
constexpr int kPlainPort = SetupKey(&SetupData::port).fallback;
constexpr int kTlsPort = 995;
// Index of each security choice in the list: the value of the tls setting.
constexpr int kSecurityImplicitTls = 2;
static_assert(SetupKey(&SetupData::tls).low == 0 &&
                  SetupKey(&SetupData::tls).high == kSecurityImplicitTls,
              "one choice in the list for each value of the tls setting");
// The log-in choices, in the order of the values of the auth setting.
static_assert(SetupKey(&SetupData::auth).low == static_cast<int>(TAuthMechanism::Best) &&
                  SetupKey(&SetupData::auth).high == static_cast<int>(TAuthMechanism::ScramSha256),
              "one choice in the list for each value of the auth setting");

QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->adjustSize();
    label->move(left, top);
    return label;
}

QLineEdit* AddEdit(QWidget* parent, const char* name, const QRect& geometry,
                   const QString& accessibleName, const QString& hint = {}) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setAccessibleName(accessibleName);
    edit->setToolTip(hint);
    return edit;
}

QPushButton* AddButton(QWidget* parent, const char* name, const QString& text,
                       const QRect& geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setAccessibleName(text);
    return button;
}

// A file name as the message boxes show it: characters Shift_JIS cannot hold become "?".
std::string FileNameForMessage(const std::string& path) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    if (std::optional<std::string> sjis = ToSjis(name))
        return *sjis;
    std::string shown;
    for (const uint codePoint : name.toUcs4())
        shown += ToSjis(QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1))
                     .value_or("?");
    return shown;
}

std::string SaveFailedMessage(const std::string& iniPath, int error) {
    std::string message = Sjis("設定を保存できませんでした。\n") + FileNameForMessage(iniPath);
    switch (error) {
    case EACCES:
    case EPERM:
        message += Sjis("\nﾌｧｲﾙかﾌｫﾙﾀﾞへの書き込みが許可されていません。");
        break;
    case EROFS:
        message += Sjis("\nﾌｧｲﾙが読み取り専用の場所にあります。");
        break;
    case ENOSPC:
    case EDQUOT:
        message += Sjis("\nﾃﾞｨｽｸの空きが足りません。");
        break;
    case ENOENT:
    case ENOTDIR:
        message += Sjis("\nﾌｫﾙﾀﾞがありません。");
        break;
    default:
        break;
    }
    return message;
}

QString DefaultChooseFile(QWidget* owner, const QString& title, const QString& directory,
                          const QString& filter, const QString& selectedFilter) {
    QString selected = selectedFilter;
    return QFileDialog::getOpenFileName(owner, title, directory, filter, &selected);
}

} // namespace

TfrmConfig::TfrmConfig(SetupData& setup, QWidget* parent)
    : QDialog(parent), setup_(setup), chooseFile_(DefaultChooseFile) {
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("ｾｯﾄｱｯﾌﾟ"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(PostletFont());
    // The designed 320 by 285, grown by a row for the port and the security, one for
    // the log-in and one for where the password is kept.
    setFixedSize(320, 360);

    // Created in tab order; labels and the browse button take no focus. Each object
    // name is the member's, by which tests find the widget.
    lblHost = AddLabel(this, "lblHost", QStringLiteral("ﾎｽﾄｱﾄﾞﾚｽ(&H)"), 8, 13);
    edtHost = AddEdit(this, "edtHost", {82, 8, 153, 20}, QStringLiteral("ﾎｽﾄｱﾄﾞﾚｽ"),
                      QStringLiteral("ﾒｰﾙｻｰﾊﾞの名前"));
    lblHost->setBuddy(edtHost);

    lblUser = AddLabel(this, "lblUser", QStringLiteral("ﾕｰｻﾞ名(&U)"), 8, 37);
    edtUser = AddEdit(this, "edtUser", {82, 32, 153, 20}, QStringLiteral("ﾕｰｻﾞ名"),
                      QStringLiteral("接続時のﾕｰｻﾞ名"));
    lblUser->setBuddy(edtUser);

    lblPass = AddLabel(this, "lblPass", QStringLiteral("ﾊﾟｽﾜｰﾄﾞ(&P)"), 8, 61);
    edtPass = AddEdit(this, "edtPass", {82, 56, 153, 20}, QStringLiteral("ﾊﾟｽﾜｰﾄﾞ"),
                      QStringLiteral("接続時のﾊﾟｽﾜｰﾄﾞ"));
    edtPass->setEchoMode(QLineEdit::Password);
    edtPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    // The label shows the accelerator P; it leads to the password field like the others.
    lblPass->setBuddy(edtPass);

    lblMail = AddLabel(this, "lblMail", QStringLiteral("e-mailｱﾌﾟﾘのﾊﾟｽ名(&M)"), 8, 83);
    edtMail = AddEdit(this, "edtMail", {16, 99, 261, 20}, QStringLiteral("e-mailｱﾌﾟﾘのﾊﾟｽ名"),
                      QStringLiteral("e-mailｱﾌﾟﾘを指定"));
    lblMail->setBuddy(edtMail);

    sbtnBrowse = new QToolButton(this);
    sbtnBrowse->setObjectName(QStringLiteral("sbtnBrowse"));
    sbtnBrowse->setGeometry(284, 99, 25, 21);
    sbtnBrowse->setAutoRaise(true);
    sbtnBrowse->setFocusPolicy(Qt::NoFocus);
    sbtnBrowse->setIcon(PostletIcon(Picture::Browse));
    sbtnBrowse->setIconSize(PostletPicture(Picture::Browse).size());
    sbtnBrowse->setToolTip(QStringLiteral("参照"));
    sbtnBrowse->setAccessibleName(QStringLiteral("参照"));

    chkAsk = new QCheckBox(QStringLiteral("ﾒｰﾙ削除時に確認ﾀﾞｲｱﾛｸﾞを表示する"), this);
    chkAsk->setObjectName(QStringLiteral("chkAsk"));
    chkAsk->setGeometry(8, 126, 249, 17);
    chkAsk->setToolTip(QStringLiteral("削除確認ﾀﾞｲｱﾛｸﾞの表示の有無"));
    chkAsk->setAccessibleName(chkAsk->text());

    grpAutoMode = new QGroupBox(QStringLiteral(" -autoｵﾌﾟｼｮﾝ指定時の動作 "), this);
    grpAutoMode->setObjectName(QStringLiteral("grpAutoMode"));
    grpAutoMode->setGeometry(8, 150, 305, 126);
    grpAutoMode->setAccessibleName(QStringLiteral("-autoｵﾌﾟｼｮﾝ指定時の動作"));

    lblAutoModeNote =
        new QLabel(QStringLiteral("下記条件に合致するﾒｰﾙが届いた時は、ﾒｰﾗを起動する前に "
                                  "ｻｰﾊﾞ上の ﾒｰﾙﾘｽﾄを表示します。"),
                   grpAutoMode);
    lblAutoModeNote->setObjectName(QStringLiteral("lblAutoModeNote"));
    lblAutoModeNote->setWordWrap(true);
    // Two lines in 24 pixels as designed, or as much as the font in use needs.
    lblAutoModeNote->setGeometry(8, 20, 282, std::max(24, lblAutoModeNote->heightForWidth(282)));

    edtWSize =
        AddEdit(grpAutoMode, "edtWSize", {10, 53, 37, 20}, QStringLiteral("KB以上のﾒｰﾙが届いた時"));
    lblWSize = AddLabel(grpAutoMode, "lblWSize", QStringLiteral("KB以上のﾒｰﾙが届いた時"), 51, 58);
    lblWAdrs = AddLabel(grpAutoMode, "lblWAdrs",
                        QStringLiteral("次の文字列を含む発信人からのﾒｰﾙが届いた時"), 10, 79);
    edtWAdrs = AddEdit(grpAutoMode, "edtWAdrs", {10, 95, 285, 20},
                       QStringLiteral("次の文字列を含む発信人からのﾒｰﾙが届いた時"));

    lblPort = AddLabel(this, "lblPort", QStringLiteral("ﾎﾟｰﾄ番号(&O)"), 8, 289);
    edtPort = AddEdit(this, "edtPort", {82, 284, 45, 20}, QStringLiteral("ﾎﾟｰﾄ番号"),
                      QStringLiteral("ﾒｰﾙｻｰﾊﾞのﾎﾟｰﾄ番号"));
    lblPort->setBuddy(edtPort);
    lblSecurity = AddLabel(this, "lblSecurity", QStringLiteral("暗号化(&S)"), 140, 289);
    cmbSecurity = new QComboBox(this);
    cmbSecurity->setObjectName(QStringLiteral("cmbSecurity"));
    // The words the providers use; the stored values stay 0, 1, 2.
    cmbSecurity->addItems(
        {QStringLiteral("なし"), QStringLiteral("STARTTLS"), QStringLiteral("SSL/TLS")});
    cmbSecurity->setGeometry(208, 284, 105, 20);
    cmbSecurity->setToolTip(QStringLiteral("ﾒｰﾙｻｰﾊﾞとの通信の暗号化"));
    cmbSecurity->setAccessibleName(QStringLiteral("暗号化"));
    lblSecurity->setBuddy(cmbSecurity);

    lblAuth = AddLabel(this, "lblAuth", QStringLiteral("認証方式(&A)"), 8, 313);
    cmbAuth = new QComboBox(this);
    cmbAuth->setObjectName(QStringLiteral("cmbAuth"));
    cmbAuth->addItems({QStringLiteral("自動 (ｻｰﾊﾞが対応する最も安全な方式)"),
                       QStringLiteral("USER/PASS"), QStringLiteral("APOP"),
                       QStringLiteral("SASL PLAIN"), QStringLiteral("SCRAM-SHA-256")});
    cmbAuth->setGeometry(82, 308, 231, 20);
    cmbAuth->setToolTip(QStringLiteral("ﾛｸﾞｲﾝの方式。自動ではSCRAM-SHA-256、暗号化した接続のSASL "
                                       "PLAIN、USER/PASSの順に、ｻｰﾊﾞが対応するものを使います"));
    cmbAuth->setAccessibleName(QStringLiteral("認証方式"));
    lblAuth->setBuddy(cmbAuth);

    chkPassStore = new QCheckBox(QStringLiteral("ﾊﾟｽﾜｰﾄﾞをｷｰﾘﾝｸﾞに保存する"), this);
    chkPassStore->setObjectName(QStringLiteral("chkPassStore"));
    chkPassStore->setGeometry(8, 334, 305, 17);
    chkPassStore->setToolTip(
        QStringLiteral("ﾊﾟｽﾜｰﾄﾞを設定ﾌｧｲﾙでなくﾃﾞｽｸﾄｯﾌﾟのｷｰﾘﾝｸﾞ(Secret Service)に保存します"));
    chkPassStore->setAccessibleName(chkPassStore->text());

    btnSave = AddButton(this, "btnSave", QStringLiteral("保存"), {248, 8, 63, 25});
    btnSave->setDefault(true);
    btnCancel = AddButton(this, "btnCancel", QStringLiteral("ｷｬﾝｾﾙ"), {248, 40, 63, 25});

    // The fields top to bottom, then the buttons.
    setTabOrder(edtHost, edtUser);
    setTabOrder(edtUser, edtPass);
    setTabOrder(edtPass, edtMail);
    setTabOrder(edtMail, chkAsk);
    setTabOrder(chkAsk, edtWSize);
    setTabOrder(edtWSize, edtWAdrs);
    setTabOrder(edtWAdrs, edtPort);
    setTabOrder(edtPort, cmbSecurity);
    setTabOrder(cmbSecurity, cmbAuth);
    setTabOrder(cmbAuth, chkPassStore);
    setTabOrder(chkPassStore, btnSave);
    setTabOrder(btnSave, btnCancel);

    connect(btnSave, &QPushButton::clicked, this, &TfrmConfig::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmConfig::btnCancelClick);
    connect(sbtnBrowse, &QToolButton::clicked, this, &TfrmConfig::sbtnBrowseClick);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    edtHost->setFocus();

    FormCreate();
}

void TfrmConfig::SetFileChooser(FileChooser chooser) {
    chooseFile_ = std::move(chooser);
}

void TfrmConfig::FormCreate() {
    edtHost->setText(FromSjis(setup_.host));
    edtUser->setText(FromSjis(setup_.user));
    edtPass->setText(FromSjis(setup_.pass));
    edtMail->setText(FromSjis(setup_.mail));
    edtWSize->setText(QString::number(setup_.wSize));
    chkAsk->setChecked(setup_.ask != 0);
    edtWAdrs->setText(FromSjis(setup_.wAdrs));
    edtPort->setText(QString::number(setup_.port));
    // Connected after filling, so the stored port is shown as it is.
    disconnect(cmbSecurity, nullptr, this, nullptr);
    cmbSecurity->setCurrentIndex(SetupKey(&SetupData::tls).Bounded(setup_.tls));
    connect(cmbSecurity, &QComboBox::currentIndexChanged, this, &TfrmConfig::cmbSecurityChange);
    cmbAuth->setCurrentIndex(SetupKey(&SetupData::auth).Bounded(setup_.auth));
    chkPassStore->setChecked(setup_.passStore != 0);
}

void TfrmConfig::cmbSecurityChange(int index) {
    const QString port = edtPort->text().trimmed();
    if (index == kSecurityImplicitTls && port == QString::number(kPlainPort))
        edtPort->setText(QString::number(kTlsPort));
    else if (index != kSecurityImplicitTls && port == QString::number(kTlsPort))
        edtPort->setText(QString::number(kPlainPort));
}

std::optional<std::string> TfrmConfig::StorableText(const QLineEdit* edit, const char* fieldName,
                                                    std::size_t maxBytes) {
    std::optional<std::string> sjis = ToSjis(edit->text());
    if (!sjis) {
        ShowMessage(this, Sjis(fieldName) + Sjis("に Shift_JISで表せない文字が含まれています。"));
        return std::nullopt;
    }
    if (sjis->size() > maxBytes) {
        ShowMessage(this, Sjis(fieldName) + Sjis("は") + std::to_string(maxBytes) +
                              Sjis("ﾊﾞｲﾄ以内で設定して下さい。"));
        return std::nullopt;
    }
    return sjis;
}

void TfrmConfig::btnSaveClick() {
    if (edtHost->text().isEmpty()) {
        ShowMessage(this, Sjis("Hostを設定して下さい。"));
        return;
    }
    if (edtUser->text().isEmpty()) {
        ShowMessage(this, Sjis("Userを設定して下さい。"));
        return;
    }
    if (edtPass->text().isEmpty()) {
        ShowMessage(this, Sjis("Passを設定して下さい。"));
        return;
    }
    if (edtMail->text().isEmpty()) {
        ShowMessage(this, Sjis("e-mailｱﾌﾟﾘｹｰｼｮﾝを指定して下さい。"));
        return;
    }

    // Every text must fit its member as Shift_JIS before anything is taken over:
    // a refused text leaves the settings as they were.
    const auto host = StorableText(edtHost, "Host", SetupKey(&SetupData::host).MaxBytes());
    if (!host)
        return;
    const auto user = StorableText(edtUser, "User", SetupKey(&SetupData::user).MaxBytes());
    if (!user)
        return;
    const auto pass = StorableText(edtPass, "Pass", SetupKey(&SetupData::pass).MaxBytes());
    if (!pass)
        return;
    const auto mail =
        StorableText(edtMail, "e-mailｱﾌﾟﾘｹｰｼｮﾝ", SetupKey(&SetupData::mail).MaxBytes());
    if (!mail)
        return;
    const auto wAdrs =
        StorableText(edtWAdrs, "発信人の文字列", SetupKey(&SetupData::wAdrs).MaxBytes());
    if (!wAdrs)
        return;
    const auto sizeText = StorableText(edtWSize, "ｻｲｽﾞ", std::string::npos);
    if (!sizeText)
        return;
    constexpr const SettingKey<SetupData>& portKey = SetupKey(&SetupData::port);
    const std::optional<std::int32_t> port = TryParseInteger(edtPort->text().toStdString());
    if (!port || !portKey.Accepts(*port)) {
        ShowMessage(this, Sjis("ﾎﾟｰﾄ番号は") + std::to_string(portKey.low) + Sjis("から") +
                              std::to_string(portKey.high) + Sjis("までの数値で設定して下さい。"));
        edtPort->setFocus();
        return;
    }

    // A save that cannot be made changes nothing: the values stay in the dialog for
    // another try or a cancel.
    const SetupData previous = setup_;
    setup_.host = *host;
    setup_.user = *user;
    setup_.pass = *pass;
    setup_.mail = *mail;
    setup_.wAdrs = *wAdrs;
    // A size that is no integer ends the save here, with the texts above already
    // taken over and nothing written; the error reaches the default error display.
    setup_.wSize = ParseInteger(*sizeText);
    setup_.ask = chkAsk->isChecked() ? 1 : 0;
    setup_.port = *port;
    setup_.tls = cmbSecurity->currentIndex();
    setup_.auth = cmbAuth->currentIndex();
    setup_.passStore = chkPassStore->isChecked() ? 1 : 0;

    // The keyring first: when it fails, the password must not reach the file, and the
    // file must not lose the password it holds. The settings then serve this run only.
    if (setup_.passStore != 0 && !StoreInKeyring()) {
        accept();
        return;
    }
    if (!WriteSetup(setup_)) {
        const int error = errno;
        setup_ = previous;
        ShowMessage(this, SaveFailedMessage(setup_.iniPath, error));
        return;
    }
    accept();
}

bool TfrmConfig::StoreInKeyring() {
    // The keyring may prompt the user to unlock it; the dialog waits without taking
    // a second save or a cancel meanwhile.
    saving_ = true;
    setEnabled(false);
    std::optional<std::string> failure;
    try {
        WriteKeyringPassword(setup_, SecretStore());
    } catch (const ESecretStoreError& error) {
        failure = FailureBoxText(Sjis("ﾊﾟｽﾜｰﾄﾞをｷｰﾘﾝｸﾞに保存できませんでした。設定はﾌｧｲﾙに"
                                      "保存せず、今回の起動の間だけ使います。"),
                                 error);
    }
    setEnabled(true);
    saving_ = false;
    if (failure)
        ShowMessage(this, *failure);
    return !failure;
}

void TfrmConfig::btnCancelClick() {
    reject();
}

void TfrmConfig::reject() {
    if (!saving_)
        QDialog::reject();
}

void TfrmConfig::sbtnBrowseClick() {
    // Programs on Linux carry no ".exe": the dialog opens where they lie, showing
    // every file.
    const QString path = chooseFile_(
        this, QStringLiteral("e-mailｱﾌﾟﾘｹｰｼｮﾝの指定"), QStringLiteral("/usr/bin"),
        QStringLiteral("実行ﾌｧｲﾙ (*.exe);;すべてのﾌｧｲﾙ (*)"), QStringLiteral("すべてのﾌｧｲﾙ (*)"));
    if (path.isEmpty())
        return;
    // The mail setting is a command line split into words when started, so a
    // path with blanks or quotes is quoted to stay one word.
    edtMail->setText(QuoteWord(path));
}

void TfrmConfig::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        btnCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
