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

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(6, 6, 195, 83);

    Label5 = new QLabel(QStringLiteral("Postlet V2.04"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label5->setGeometry(16, 13, 177, Label5->sizeHint().height());

    Bevel2 = new QFrame(this);
    Bevel2->setObjectName(QStringLiteral("Bevel2"));
    Bevel2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    Bevel2->setGeometry(12, 27, 183, 2);

    const QPixmap icon = PostletPicture(Picture::Program);
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(icon);
    Image1->setGeometry(19, 40, icon.width(), icon.height());
    Image1->setAccessibleName(QStringLiteral("Postlet"));

    // The platform this build runs on, in the designed form.
    Label1 = new QLabel(QStringLiteral("for %1bit Linux").arg(static_cast<int>(sizeof(void*) * 8)),
                        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->adjustSize();
    Label1->move(19, 102);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(142, 96, 59, 23);
    btnOK->setAccessibleName(QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnOK->setFocus();
    connect(btnOK, &QPushButton::clicked, this, &TfrmAbout::btnOKClick);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmAbout::btnOKClick() {
    accept();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // Esc presses OK, like Enter.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        btnOK->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
