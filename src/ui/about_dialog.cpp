/*
 * Builds the fixed-size about box with every widget at a fixed pixel position, and closes it
 * through its OK button, whether the user clicks it, presses Enter or presses Esc. It opens
 * centred on the primary screen's free area.
 */
#include "ui/about_dialog.h"

#include "ui/postlet_font.h"
#include "ui/postlet_icons.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Postletについて"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(PostletFont());
    setFixedSize(206, 125);

    // Each object name is the member's, by which tests find the widget.
    bvlFrame = new QFrame(this);
    bvlFrame->setObjectName(QStringLiteral("bvlFrame"));
    bvlFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bvlFrame->setGeometry(6, 6, 195, 83);

    lblVersion = new QLabel(QStringLiteral("Postlet V2.04"), this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The height comes from the label's own size hint, so the version text fits the font in use.
    lblVersion->setGeometry(16, 13, 177, lblVersion->sizeHint().height());

    bvlVersionLine = new QFrame(this);
    bvlVersionLine->setObjectName(QStringLiteral("bvlVersionLine"));
    bvlVersionLine->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    bvlVersionLine->setGeometry(12, 27, 183, 2);

    // Drawn for the screen's scale, at the 32 by 32 pixels it takes.
    const QSize iconSize = PostletPicture(Picture::Program).size();
    imgProgram = new QLabel(this);
    imgProgram->setObjectName(QStringLiteral("imgProgram"));
    imgProgram->setPixmap(ProgramIcon().pixmap(iconSize, devicePixelRatioF()));
    imgProgram->setGeometry(19, 40, iconSize.width(), iconSize.height());
    imgProgram->setAccessibleName(QStringLiteral("Postlet"));

    // The platform this build runs on, in the designed form.
    lblPlatform = new QLabel(
        QStringLiteral("for %1bit Linux").arg(static_cast<int>(sizeof(void*) * 8)), this);
    lblPlatform->setObjectName(QStringLiteral("lblPlatform"));
    // Sizing the label to its text before moving it keeps the whole string visible.
    lblPlatform->adjustSize();
    lblPlatform->move(19, 102);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(142, 96, 59, 23);
    btnOK->setAccessibleName(QStringLiteral("OK"));
    // As the default button, OK takes Enter.
    btnOK->setDefault(true);
    btnOK->setFocus();
    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);

    // Centres the dialog on the primary screen's available area; with no primary screen it stays
    // where the window system puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmAbout::btnOKClick() {
    accept();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // Esc presses OK, like Enter.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // The click runs btnOKClick and accept(), so Esc ends the dialog as accepted, not rejected
        // as QDialog's own Esc would.
        btnOK->click();
        return;
    }
    // Every other key, and Esc pressed with a modifier, gets the dialog's usual handling.
    QDialog::keyPressEvent(event);
}
