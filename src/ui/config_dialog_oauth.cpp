// The setup dialog's OAuth 2.0 part: the provider and the client the user registered,
// and the sign-in button.
#include "ui/config_dialog.h"

#include "gui/message_boxes.h"
#include "net/login_mechanism.h"
#include "net/oauth_client.h"
#include "net/oauth_sign_in.h"
#include "platform/integer_text.h"
#include "platform/sjis_codec.h"
#include "ui/mail_run.h"
#include "ui/oauth_session.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>
#include <vector>

namespace {

// The provider list, in the order shown, with the value each stores.
constexpr std::array<const char*, 3> kProviders = {"google", "microsoft", "custom"};
constexpr int kCustomProvider = 2;

// A name this program does not know is a custom provider, as the log-in reads it.
int ProviderIndex(const std::string& provider) {
    for (int i = 0; i < int(kProviders.size()); ++i) {
        if (provider == kProviders[std::size_t(i)])
            return i;
    }
    return kCustomProvider;
}

QLineEdit* AddOAuthEdit(QWidget* parent, const char* name, const QString& label, int top,
                        const QString& hint) {
    auto* caption = new QLabel(label, parent);
    // The caption's object name is the edit's name with its first three characters replaced by
    // "lbl", so "edtOAuthClientId" gets "lblOAuthClientId"; the caption sits 4 pixels below the
    // edit's top to line up with its text.
    caption->setObjectName(QString::fromLatin1(name).replace(0, 3, QStringLiteral("lbl")));
    caption->adjustSize();
    caption->move(8, top + 4);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(96, top, 199, 20);
    edit->setToolTip(hint);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    return edit;
}

} // namespace

void TfrmConfig::BuildOAuthControls() {
    // The group goes below everything already laid out, taking the dialog's height at this point
    // as its top: from 360 high, the group starts at 356 and the dialog grows to 584.
    const int top = height();
    grpOAuth = new QGroupBox(QStringLiteral(" OAuth 2.0 "), this);
    grpOAuth->setObjectName(QStringLiteral("grpOAuth"));
    grpOAuth->setAccessibleName(QStringLiteral("OAuth 2.0"));

    auto* lblProvider = new QLabel(QStringLiteral("ﾌﾟﾛﾊﾞｲﾀﾞ"), grpOAuth);
    lblProvider->setObjectName(QStringLiteral("lblOAuthProvider"));
    lblProvider->adjustSize();
    lblProvider->move(8, 24);
    cmbOAuthProvider = new QComboBox(grpOAuth);
    cmbOAuthProvider->setObjectName(QStringLiteral("cmbOAuthProvider"));
    cmbOAuthProvider->addItems(
        {QStringLiteral("Google"), QStringLiteral("Microsoft"), QStringLiteral("ｶｽﾀﾑ")});
    cmbOAuthProvider->setGeometry(96, 20, 199, 20);
    cmbOAuthProvider->setAccessibleName(QStringLiteral("ﾌﾟﾛﾊﾞｲﾀﾞ"));
    lblProvider->setBuddy(cmbOAuthProvider);

    edtOAuthClientId = AddOAuthEdit(grpOAuth, "edtOAuthClientId", QStringLiteral("ｸﾗｲｱﾝﾄID"), 44,
                                    QStringLiteral("ﾌﾟﾛﾊﾞｲﾀﾞに登録したｱﾌﾟﾘのｸﾗｲｱﾝﾄID"));
    edtOAuthClientSecret =
        AddOAuthEdit(grpOAuth, "edtOAuthClientSecret", QStringLiteral("ｸﾗｲｱﾝﾄｼｰｸﾚｯﾄ"), 68,
                     QStringLiteral("Googleのﾃﾞｽｸﾄｯﾌﾟｱﾌﾟﾘには必要です。なければ空欄"));
    edtOAuthTenant = AddOAuthEdit(grpOAuth, "edtOAuthTenant", QStringLiteral("ﾃﾅﾝﾄ"), 92,
                                  QStringLiteral("Microsoftのﾃﾅﾝﾄ。どの組織でもよければ common"));
    edtOAuthAuthUrl = AddOAuthEdit(grpOAuth, "edtOAuthAuthUrl", QStringLiteral("認可URL"), 116,
                                   QStringLiteral("ﾌﾞﾗｳｻﾞでｻｲﾝｲﾝするURL"));
    edtOAuthTokenUrl = AddOAuthEdit(grpOAuth, "edtOAuthTokenUrl", QStringLiteral("ﾄｰｸﾝURL"), 140,
                                    QStringLiteral("ﾄｰｸﾝを受け取るURL"));
    edtOAuthScope = AddOAuthEdit(grpOAuth, "edtOAuthScope", QStringLiteral("ｽｺｰﾌﾟ"), 164,
                                 QStringLiteral("POP3で読むための権限"));

    btnSignIn = new QPushButton(QStringLiteral("ｻｲﾝｲﾝ..."), grpOAuth);
    btnSignIn->setObjectName(QStringLiteral("btnSignIn"));
    btnSignIn->setGeometry(8, 190, 80, 25);
    btnSignIn->setAccessibleName(QStringLiteral("ｻｲﾝｲﾝ"));
    btnSignIn->setToolTip(
        QStringLiteral("ﾌﾞﾗｳｻﾞでﾌﾟﾛﾊﾞｲﾀﾞにｻｲﾝｲﾝし、ﾒｰﾙﾎﾞｯｸｽを読む許可を与えます"));
    lblSignedIn = new QLabel(grpOAuth);
    lblSignedIn->setObjectName(QStringLiteral("lblSignedIn"));
    lblSignedIn->setGeometry(96, 190, 199, 25);
    lblSignedIn->setWordWrap(true);

    grpOAuth->setGeometry(8, top - 4, 305, 222);
    setFixedSize(width(), top + 224);

    // The OAuth fields follow the password-store box in tab order, one after another down to the
    // sign-in button.
    QWidget* last = chkPassStore;
    for (QWidget* next : std::initializer_list<QWidget*>{
             cmbOAuthProvider, edtOAuthClientId, edtOAuthClientSecret, edtOAuthTenant,
             edtOAuthAuthUrl, edtOAuthTokenUrl, edtOAuthScope, btnSignIn}) {
        setTabOrder(last, next);
        last = next;
    }

    connect(btnSignIn, &QPushButton::clicked, this, &TfrmConfig::btnSignInClick);
    // A change of the log-in choice enables or disables the group, since the fields only matter
    // for OAuth.
    connect(cmbAuth, &QComboBox::currentIndexChanged, this, [this] { UpdateOAuthControls(); });
    // textEdited fires only on typing, not on setText, so filling the fields does not reach this;
    // a typed tenant rebuilds the preset URLs, which depend on it.
    connect(edtOAuthTenant, &QLineEdit::textEdited, this,
            [this] { cmbOAuthProviderChange(cmbOAuthProvider->currentIndex()); });
}

void TfrmConfig::FillOAuthControls() {
    // Disconnected while the stored values go in, so the index change does not run the provider
    // handler before the tenant and the custom URLs are filled; reconnecting each time keeps one
    // connection only.
    disconnect(cmbOAuthProvider, nullptr, this, nullptr);
    cmbOAuthProvider->setCurrentIndex(ProviderIndex(setup_.oauthProvider));
    edtOAuthClientId->setText(FromSjis(setup_.oauthClientId));
    edtOAuthClientSecret->setText(FromSjis(setup_.oauthClientSecret));
    edtOAuthTenant->setText(FromSjis(setup_.oauthTenant));
    edtOAuthAuthUrl->setText(FromSjis(setup_.oauthAuthUrl));
    edtOAuthTokenUrl->setText(FromSjis(setup_.oauthTokenUrl));
    edtOAuthScope->setText(FromSjis(setup_.oauthScope));
    // Run once by hand with the stored tenant in place: for a preset, this overwrites the stored
    // URLs and scope just filled with the preset's own.
    cmbOAuthProviderChange(cmbOAuthProvider->currentIndex());
    connect(cmbOAuthProvider, &QComboBox::currentIndexChanged, this,
            &TfrmConfig::cmbOAuthProviderChange);
    UpdateOAuthControls();
}

void TfrmConfig::SetOAuthSession(OAuthSession* session) {
    oauth_ = session;
    UpdateOAuthControls();
}

bool TfrmConfig::OAuthChosen() const {
    // The log-in list's index is the auth setting's value, so this is true when it stands at the
    // OAuth 2.0 mechanism.
    return cmbAuth->currentIndex() == static_cast<int>(TAuthMechanism::OAuth2);
}

void TfrmConfig::cmbOAuthProviderChange(int index) {
    const bool custom = index == kCustomProvider;
    // A preset takes only its URLs and scope from ProviderClient, built from the provider name and
    // the typed tenant with the client fields left empty.
    if (!custom) {
        const OAuthClient preset = ProviderClient(kProviders[std::size_t(index)],
                                                  edtOAuthTenant->text().toStdString(), {}, {}, {});
        edtOAuthAuthUrl->setText(QString::fromStdString(preset.authUrl));
        edtOAuthTokenUrl->setText(QString::fromStdString(preset.tokenUrl));
        edtOAuthScope->setText(QString::fromStdString(preset.scope));
    } else {
        // Custom shows the stored values again, not whatever was typed in these fields before
        // switching to a preset and back.
        edtOAuthAuthUrl->setText(FromSjis(setup_.oauthAuthUrl));
        edtOAuthTokenUrl->setText(FromSjis(setup_.oauthTokenUrl));
        edtOAuthScope->setText(FromSjis(setup_.oauthScope));
    }
    for (QLineEdit* edit : {edtOAuthAuthUrl, edtOAuthTokenUrl, edtOAuthScope}) {
        edit->setReadOnly(!custom);
        edit->setCursorPosition(0); // a long URL shows its host
    }
    // The tenant is only editable for Microsoft, the provider at index 1.
    edtOAuthTenant->setEnabled(index == 1);
}

void TfrmConfig::UpdateOAuthControls() {
    const bool chosen = OAuthChosen();
    // The group stays enabled during a sign-in even if the log-in choice is changed, so the stop
    // button remains reachable; the button also needs a session.
    grpOAuth->setEnabled(chosen || signingIn_ != nullptr);
    btnSignIn->setEnabled(oauth_ != nullptr && (chosen || signingIn_ != nullptr));
    ShowSignedIn();
}

void TfrmConfig::ShowSignedIn() {
    if (signingIn_) {
        lblSignedIn->setText(QStringLiteral("ﾌﾞﾗｳｻﾞでｻｲﾝｲﾝして下さい..."));
        return;
    }
    if (!oauth_ || !OAuthChosen()) {
        lblSignedIn->clear();
        return;
    }
    // The label reflects what is typed, not what is saved: a copy of the settings gets the typed
    // host, user, port and OAuth fields, and a text Shift_JIS cannot hold or a port such as "abc"
    // keeps the stored value.
    SetupData shown = setup_;
    TakeOAuthSettings(shown);
    if (auto host = ToSjis(edtHost->text()))
        shown.host = *host;
    if (auto user = ToSjis(edtUser->text()))
        shown.user = *user;
    shown.port = TryParseInteger(edtPort->text().toStdString()).value_or(shown.port);
    lblSignedIn->setText(oauth_->SignedInFor(shown)
                             ? QStringLiteral("ｻｲﾝｲﾝ済み: ") + FromSjis(shown.user)
                             : QStringLiteral("ｻｲﾝｲﾝしていません"));
}

bool TfrmConfig::OAuthSettingsComplete() {
    const struct {
        const QLineEdit* edit;
        const char* name;
        std::size_t maxBytes;
    } fields[] = {
        {edtOAuthClientId, "ｸﾗｲｱﾝﾄID", SetupKey(&SetupData::oauthClientId).MaxBytes()},
        {edtOAuthClientSecret, "ｸﾗｲｱﾝﾄｼｰｸﾚｯﾄ", SetupKey(&SetupData::oauthClientSecret).MaxBytes()},
        {edtOAuthTenant, "ﾃﾅﾝﾄ", SetupKey(&SetupData::oauthTenant).MaxBytes()},
        {edtOAuthAuthUrl, "認可URL", SetupKey(&SetupData::oauthAuthUrl).MaxBytes()},
        {edtOAuthTokenUrl, "ﾄｰｸﾝURL", SetupKey(&SetupData::oauthTokenUrl).MaxBytes()},
        {edtOAuthScope, "ｽｺｰﾌﾟ", SetupKey(&SetupData::oauthScope).MaxBytes()},
    };
    // All six lengths are checked even when OAuth is not chosen, since TakeOAuthSettings stores
    // these fields either way.
    for (const auto& field : fields) {
        if (!StorableText(field.edit, field.name, field.maxBytes))
            return false;
    }
    if (!OAuthChosen())
        return true;
    // Only when OAuth is chosen: the client ID is required, and a custom provider also needs both
    // URLs; secret, tenant and scope may stay empty.
    if (edtOAuthClientId->text().isEmpty()) {
        ShowMessage(this, Sjis("OAuthのｸﾗｲｱﾝﾄIDを設定して下さい。"));
        edtOAuthClientId->setFocus();
        return false;
    }
    if (cmbOAuthProvider->currentIndex() == kCustomProvider &&
        (edtOAuthAuthUrl->text().isEmpty() || edtOAuthTokenUrl->text().isEmpty())) {
        ShowMessage(this, Sjis("OAuthの認可URLとﾄｰｸﾝURLを設定して下さい。"));
        return false;
    }
    return true;
}

void TfrmConfig::TakeOAuthSettings(SetupData& target) const {
    // A text Shift_JIS cannot hold becomes empty here; callers that store settings check the texts
    // with StorableText first.
    auto text = [](const QLineEdit* edit) { return ToSjis(edit->text()).value_or(std::string()); };
    const int provider = cmbOAuthProvider->currentIndex();
    target.oauthProvider = kProviders[std::size_t(provider)];
    target.oauthClientId = text(edtOAuthClientId);
    target.oauthClientSecret = text(edtOAuthClientSecret);
    target.oauthTenant = text(edtOAuthTenant);
    // A preset's URLs are the program's, not the user's: the custom ones stay as stored.
    if (provider == kCustomProvider) {
        target.oauthAuthUrl = text(edtOAuthAuthUrl);
        target.oauthTokenUrl = text(edtOAuthTokenUrl);
        target.oauthScope = text(edtOAuthScope);
    }
}

void TfrmConfig::btnSignInClick() {
    // A click while the browser sign-in is under way arrives with signingIn_ set and stops that
    // sign-in instead of starting another.
    if (signingIn_) {
        signingIn_->Cancel();
        return;
    }
    if (!oauth_)
        return;
    // The token is kept for the server and user as typed now.
    if (edtHost->text().isEmpty()) {
        ShowMessage(this, Sjis("Hostを設定して下さい。"));
        return;
    }
    if (edtUser->text().isEmpty()) {
        ShowMessage(this, Sjis("Userを設定して下さい。"));
        return;
    }
    const auto host = StorableText(edtHost, "Host", SetupKey(&SetupData::host).MaxBytes());
    if (!host)
        return;
    const auto user = StorableText(edtUser, "User", SetupKey(&SetupData::user).MaxBytes());
    if (!user || !OAuthSettingsComplete())
        return;
    // Signs in for a copy, so setup_ keeps its values; the tokens are kept for the typed host,
    // user and port, and the port falls back to the stored one when the text is no integer.
    SetupData target = setup_;
    target.host = *host;
    target.user = *user;
    target.port = TryParseInteger(edtPort->text().toStdString()).value_or(target.port);
    TakeOAuthSettings(target);

    // While the browser is out, only the sign-in button (now its stop) takes input.
    saving_ = true;
    std::vector<QWidget*> disabled;
    // Only widgets enabled now are disabled and remembered, so one already off, like the tenant
    // under Google, stays off afterwards; the group and the button's ancestors stay enabled so the
    // stop button works.
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget != btnSignIn && widget != grpOAuth && widget->isEnabled() &&
            !widget->isAncestorOf(btnSignIn)) {
            widget->setEnabled(false);
            disabled.push_back(widget);
        }
    }
    btnSignIn->setText(QStringLiteral("中止"));
    std::optional<std::string> failure;
    bool canceled = false;
    try {
        // The callback hands over the running sign-in, which makes the label ask for the browser
        // and lets the button cancel it.
        const OAuthTokens tokens = oauth_->SignIn(target, [this](OAuthSignIn* signIn) {
            signingIn_ = signIn;
            ShowSignedIn();
        });
        // A failure to keep the tokens surfaces as an Exception other than EOAuthError and is
        // reported as a lost sign-in below.
        oauth_->SignedIn(target, tokens);
    } catch (const EOAuthError& error) {
        // A canceled sign-in is not reported; every other failure is shown once the dialog is
        // usable again.
        canceled = error.GetKind() == EOAuthError::Kind::Canceled;
        failure = Sjis("ｻｲﾝｲﾝできませんでした。") + "\n" + error.Message();
    } catch (const Exception& error) {
        // The keyring could not keep the refresh token: the sign-in is lost.
        failure = FailureBoxText(Sjis("ｻｲﾝｲﾝの結果をｷｰﾘﾝｸﾞに保存できませんでした。"), error);
    }
    // Cleared before the widgets come back, so the next click starts a new sign-in rather than
    // cancelling a finished one.
    signingIn_ = nullptr;
    for (QWidget* widget : disabled)
        widget->setEnabled(true);
    btnSignIn->setText(QStringLiteral("ｻｲﾝｲﾝ..."));
    saving_ = false;
    // Applies the provider's state again: URLs, read-only fields and the tenant's enabled state
    // follow the current provider.
    cmbOAuthProviderChange(cmbOAuthProvider->currentIndex());
    // Re-evaluates the enabled state and shows whether the typed settings now have a sign-in.
    UpdateOAuthControls();
    if (failure && !canceled)
        ShowMessage(this, *failure);
}
