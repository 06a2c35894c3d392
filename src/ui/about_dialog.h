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
    QFrame* bvlFrame; // the lowered frame around the name, the line and the icon
    QLabel* lblVersion;
    QFrame* bvlVersionLine;
    QLabel* imgProgram;
    QLabel* lblPlatform;
    QPushButton* btnOK;
};
