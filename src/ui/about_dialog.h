#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The about box: name and version, the platform line and the program's icon.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    void btnOKClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QFrame* Bevel1;
    QLabel* Label5;
    QFrame* Bevel2;
    QLabel* Image1;
    QLabel* Label1;
    QPushButton* btnOK;
};
