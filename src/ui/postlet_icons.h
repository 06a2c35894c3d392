#pragma once

#include <QIcon>
#include <QPixmap>

// Postlet's own pictures, kept as PNG files in the program's resources.
enum class Picture {
    Program,     // 32 by 32: the program's icon, also the windows' icon
    Exit,        // 19 by 14
    Mailer,      // 17 by 16
    Check,       // 17 by 16
    Delete,      // 17 by 16
    Setup,       // 16 by 16
    About,       // 17 by 16
    Browse,      // 16 by 16, the setup dialog's browse button
    LargeMark,   // 16 by 16, a row of a message at or above the size setting
    WatchedMark, // 16 by 16, a row from the watched sender
};

// The picture at its own size (device pixel ratio 1).
QPixmap PostletPicture(Picture picture);
// The picture drawn for 1, 2 and 3 device pixels per pixel: sharp at any scale.
QIcon PostletIcon(Picture picture);

// The program's icon for windows and the application.
QIcon ProgramIcon();
