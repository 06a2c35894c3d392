#pragma once

#include "settings/setting_key.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// The settings block: the working copy of the settings file, read once at start.
// Texts are Shift_JIS bytes; each holds at most its width less one byte (the
// designed zero-ended areas), which reading enforces and the setup dialog checks.
// Defaults and widths are those of the table below.
struct SetupData {
    SetupData();

    std::string iniPath;
    std::string host;
    std::string user;
    std::string pass; // plain text; stored scrambled
    std::string mail;
    std::string wAdrs;
    std::int32_t wSize;
    std::int32_t ask;
    std::int32_t port;
    // Connection security: 0 none, 1 STLS on the plain port, 2 TLS from the first
    // byte (usually port 995).
    std::int32_t tls;
    // A PEM file of extra trusted certificates (a server with a private CA); empty
    // for none.
    std::string cafile;
    // Messages whose header commands may be in flight at once on a server that allows
    // pipelining; 0 sends one command at a time (for a server that claims pipelining
    // and mishandles it).
    std::int32_t pipeline;
    // Where the password is kept: 0 scrambled in this file, 1 in the desktop's keyring
    // (then `pass` holds it in memory only: read from the keyring at start, or typed
    // in the setup dialog for this run when the keyring failed).
    std::int32_t passStore;
    // How to log in (TAuthMechanism): 0 the best the server offers, 1 USER/PASS only,
    // 2 APOP, 3 SASL PLAIN, 4 SASL SCRAM-SHA-256.
    std::int32_t auth;

    // host, user, password and mail program all given: checking can start.
    bool IsComplete() const {
        return !host.empty() && !user.empty() && !pass.empty() && !mail.empty();
    }
};

// The main window's normal place and size.
struct WindowGeometry {
    WindowGeometry();
    WindowGeometry(int left, int top, int width, int height)
        : x(left), y(top), w(width), h(height) {}

    int x;
    int y;
    int w;
    int h;
    // The list's column widths the user set, "No.,ｻｲｽﾞ,差出人,題名" in pixels, 0 for a
    // column the program sizes; empty when the user set none.
    std::string columns;
};

// Every key of section "Setup". Adding a setting is one line here and its member above
// (and a field in the setup dialog when the user edits it there).

// Read at start into SetupData; the keys the setup dialog saves are written in this
// order, in one replacement of the file.
inline constexpr std::array kSetupKeys{
    TextKey("host", &SetupData::host, 128),
    TextKey("user", &SetupData::user, 80),
    // A password that decodes longer than its member was not written by Postlet; rather
    // than send a cut (wrong) password, reading drops it so the setup dialog asks.
    PasswordKey("pass", &SetupData::pass, 40, 128),
    TextKey("mail", &SetupData::mail, 256),
    TextKey("wAdrs", &SetupData::wAdrs, 128),
    IntegerKey("wSize", &SetupData::wSize, 1000),
    IntegerKey("ask", &SetupData::ask, 1), // any value but 0 means yes
    IntegerKey("port", &SetupData::port, 110).Range(1, 65535),
    // A value this program does not know never means clear text.
    IntegerKey("tls", &SetupData::tls, 0).Range(0, 2).UnknownReadsAs(2),
    TextKey("cafile", &SetupData::cafile, 1024).ReadOnly(),
    IntegerKey("pipeline", &SetupData::pipeline, 256).Range(0, 1000).ClampedOnRead().ReadOnly(),
    // A file written before the keyring came has no such key and keeps its password.
    // A value this program does not know keeps the password out of the file.
    IntegerKey("passStore", &SetupData::passStore, 0).Range(0, 1).UnknownReadsAs(1),
    // A value this program does not know never means a log-in that shows the password:
    // it asks for SCRAM-SHA-256, which fails where the server does not offer it.
    IntegerKey("auth", &SetupData::auth, 0).Range(0, 4).UnknownReadsAs(4),
};

// Read at start to place the main window, written in this order when it closes.
inline constexpr std::array kWindowKeys{
    IntegerKey("x", &WindowGeometry::x, 5).LeftEdge(),
    IntegerKey("y", &WindowGeometry::y, 5).TopEdge(),
    IntegerKey("w", &WindowGeometry::w, 350),
    IntegerKey("h", &WindowGeometry::h, 280),
    TextKey("columns", &WindowGeometry::columns, 64),
};

inline constexpr std::string_view kSetupSection = "Setup";

// The key of a member of the settings block, found while compiling.
consteval const SettingKey<SetupData>& SetupKey(std::string SetupData::*member) {
    for (const SettingKey<SetupData>& key : kSetupKeys) {
        if (key.text == member)
            return key;
    }
    throw std::logic_error("no key for this member");
}
consteval const SettingKey<SetupData>& SetupKey(std::int32_t SetupData::*member) {
    for (const SettingKey<SetupData>& key : kSetupKeys) {
        if (key.number == member)
            return key;
    }
    throw std::logic_error("no key for this member");
}

inline SetupData::SetupData() {
    SetDefaults<kSetupKeys>(*this);
}

inline WindowGeometry::WindowGeometry() {
    SetDefaults<kWindowKeys>(*this);
}
