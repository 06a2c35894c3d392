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
    // Asks the user for a file to open; returns the chosen full path, or an empty
    // text when the user cancels.
    using FileChooser =
        std::function<QString(QWidget* owner, const QString& title, const QString& filter)>;

    TfrmConfig(SetupData& setup, QWidget* parent = nullptr);

    // The file dialog of the browse button; the default shows a QFileDialog.
    void SetFileChooser(FileChooser chooser);

    void FormCreate();
    void btnSaveClick();
    void btnCancelClick();
    void sbtnBrowseClick();
    // SSL/TLS moves the standard port 110 to 995; leaving it moves 995 back.
    void cmbSecurityChange(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A typed text as Shift_JIS for a member of `width` bytes, or nothing after
    // telling the user why it cannot be stored.
    std::optional<std::string> StorableText(const QLineEdit* edit, const char* fieldName,
                                            std::size_t width);

    SetupData& setup_;
    FileChooser chooseFile_;

    QLabel* Label1;
    QLineEdit* edtHost;
    QLabel* Label2;
    QLineEdit* edtUser;
    QLabel* Label3;
    QLineEdit* edtPass;
    QLabel* Label4;
    QLineEdit* edtMail;
    QToolButton* sbtnBrowse;
    QPushButton* btnSave;
    QPushButton* btnCancel;
    QGroupBox* GroupBox1;
    QLineEdit* edtWSize;
    QLabel* Label5;
    QLabel* Label6;
    QLineEdit* edtWAdrs;
    QLabel* Label8;
    QCheckBox* chkAsk;
    // Below the designed controls: the server's port and the connection security.
    QLabel* lblPort;
    QLineEdit* edtPort;
    QLabel* lblSecurity;
    QComboBox* cmbSecurity;
};
