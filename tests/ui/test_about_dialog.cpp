/*
 * Checks the about box: its title, fixed size, version and platform labels and 32-pixel icon, and
 * that Return, Enter and Escape each click OK exactly once and hide the box.
 */
#include "ui/about_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(AboutBox, ShowsNameVersionPlatformAndIcon) {
    TfrmAbout box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Postletについて"));
    EXPECT_EQ(box.size(), QSize(206, 125));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
              QStringLiteral("Postlet V2.04"));
    // QT_POINTER_SIZE is in bytes, so a 64-bit build expects "for 64bit Linux".
    EXPECT_EQ(box.findChild<QLabel*>(QStringLiteral("lblPlatform"))->text(),
              QStringLiteral("for %1bit Linux").arg(QT_POINTER_SIZE * 8));
    const QPixmap icon = box.findChild<QLabel*>(QStringLiteral("imgProgram"))->pixmap();
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
}

TEST(AboutBox, EnterAndEscBothPressOk) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // A new box for each key, because the previous key's click has already hidden the last
        // one.
        TfrmAbout box;
        box.show();
        auto* ok = box.findChild<QPushButton*>(QStringLiteral("btnOK"));
        ASSERT_NE(ok, nullptr);
        QSignalSpy clicked(ok, &QPushButton::clicked);
        QTest::keyClick(&box, key);
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_FALSE(box.isVisible());
    }
}

} // namespace
