#pragma once

#include "settings/setup_data.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class OAuthSession;
class OAuthSignIn;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The setup dialog: edits the main window's settings block in place and, on
// saving, writes the settings file. Cancelling (button, Esc, close box) changes
// nothing.
class TfrmConfig : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a file to open, starting in `directory` with `selectedFilter`
    // chosen among `filter`'s entries; returns the chosen full path, or an empty text
    // when the user cancels.
    using FileChooser =
        std::function<QString(QWidget* owner, const QString& title, const QString& directory,
                              const QString& filter, const QString& selectedFilter)>;

    TfrmConfig(SetupData& setup, QWidget* parent = nullptr);

    // The file dialog of the browse button; the default shows a QFileDialog.
    void SetFileChooser(FileChooser chooser);

    void FormCreate();
    void btnSaveClick();
    void btnCancelClick();
    void sbtnBrowseClick();
    // SSL/TLS moves the standard port 110 to 995; leaving it moves 995 back.
    void cmbSecurityChange(int index);

    // Not while a save waits for the keyring: the save decides how the dialog ends.
    void reject() override;

    // OAuth 2.0 (config_dialog_oauth.cpp). The session the sign-in button uses; without
    // one the button is disabled.
    void SetOAuthSession(OAuthSession* session);
    // Runs the sign-in in the browser for the server and user as typed, and keeps its
    // refresh token; pressed again while it waits, stops it.
    void btnSignInClick();
    // A preset provider fills the URLs and the scope and locks them; custom opens them.
    void cmbOAuthProviderChange(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A typed text as Shift_JIS of at most `maxBytes` bytes, or nothing after telling
    // the user why it cannot be stored.
    std::optional<std::string> StorableText(const QLineEdit* edit, const char* fieldName,
                                            std::size_t maxBytes);
    // Puts the password in the keyring while the dialog takes no input; false after
    // telling the user why it could not.
    bool StoreInKeyring();

    SetupData& setup_;
    FileChooser chooseFile_;

    QLabel* lblHost;
    QLineEdit* edtHost;
    QLabel* lblUser;
    QLineEdit* edtUser;
    QLabel* lblPass;
    QLineEdit* edtPass;
    QLabel* lblMail;
    QLineEdit* edtMail;
    QToolButton* sbtnBrowse;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    // The conditions that stop the automatic launch of the mail program.
    QGroupBox* grpAutoMode;
    QLineEdit* edtWSize;
    QLabel* lblWSize;
    QLabel* lblWAdrs;
    QLineEdit* edtWAdrs;
    QLabel* lblAutoModeNote;
    QCheckBox* chkAsk;
    // Below the designed controls: the server's port and the connection security.
    QLabel* lblPort;
    QLineEdit* edtPort;
    QLabel* lblSecurity;
    QComboBox* cmbSecurity;
    // How to log in, below the security.
    QLabel* lblAuth;
    QComboBox* cmbAuth;
    // Where the password is kept: the keyring, or this file.
    QCheckBox* chkPassStore;
    bool saving_ = false;

    // OAuth 2.0, below the rest (config_dialog_oauth.cpp).
    void BuildOAuthControls();
    void FillOAuthControls();
    void UpdateOAuthControls();
    bool OAuthChosen() const;
    // Every OAuth text storable and, with OAuth 2.0 chosen, the client id given and for
    // a custom provider its URLs; else false after telling the user.
    bool OAuthSettingsComplete();
    // Copies the OAuth fields into `target` (checked by OAuthSettingsComplete).
    void TakeOAuthSettings(SetupData& target) const;
    void ShowSignedIn();

    OAuthSession* oauth_ = nullptr;
    OAuthSignIn* signingIn_ = nullptr;
    QGroupBox* grpOAuth;
    QComboBox* cmbOAuthProvider;
    QLineEdit* edtOAuthClientId;
    QLineEdit* edtOAuthClientSecret;
    QLineEdit* edtOAuthTenant;
    QLineEdit* edtOAuthAuthUrl;
    QLineEdit* edtOAuthTokenUrl;
    QLineEdit* edtOAuthScope;
    QPushButton* btnSignIn;
    QLabel* lblSignedIn;
};
