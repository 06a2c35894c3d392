#pragma once

#include "settings/setup_data.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>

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
};
