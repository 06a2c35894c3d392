#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// One key of the settings file, declared once: its name, the member of the block it is
// read into, its default, its width or range, and how it is kept in the file. Reading,
// writing and the setup dialog all take these from the declaration (setup_data.h holds
// the table).

enum class SettingForm {
    Text,     // the bytes as they are
    Password, // scrambled (password_scramble.h)
    Integer,  // decimal, written with "%d"
};

// What reading does with a stored integer.
enum class SettingBound {
    Kept,         // taken as stored, even outside its range
    Clamped,      // outside its range: the nearer end
    Replaced,     // outside its range: `unknown`, a value this program does not know
    ScreenWidth,  // a window's left edge, kept on the screen
    ScreenHeight, // a window's top edge, kept on the screen
};

struct ScreenSize {
    int width = 0;
    int height = 0;
};

template <class Block> struct SettingKey {
    std::string_view name;
    SettingForm form = SettingForm::Text;
    std::string Block::*text = nullptr;    // Text and Password
    std::int32_t Block::*number = nullptr; // Integer
    // Text: the member's width in bytes with its ending zero, so a text holds one byte less.
    // Password: the same for the plain password; the scrambled form is read through an
    // area of `scrambledWidth` bytes.
    std::size_t width = 0;
    std::size_t scrambledWidth = 0;
    std::int32_t fallback = 0;     // Integer: the value of a missing key
    std::string_view textFallback; // Text: the value of a missing key
    // Integer: the values the setting takes; a value the user types outside them is refused.
    std::int32_t low = std::numeric_limits<std::int32_t>::min();
    std::int32_t high = std::numeric_limits<std::int32_t>::max();
    SettingBound bound = SettingBound::Kept;
    std::int32_t unknown = 0;
    // Written when its block is saved (the setup dialog's save, the window's place at
    // close); a read-only key is set by hand in the file.
    bool saved = true;

    // The longest text the member holds.
    constexpr std::size_t MaxBytes() const { return width - 1; }

    constexpr bool Accepts(std::int32_t value) const { return value >= low && value <= high; }

    // A stored integer as reading takes it. Left and top edges below 0 give the default;
    // beyond the screen they are held 20 pixels inside it, so the window can be reached.
    constexpr std::int32_t Bounded(std::int32_t stored, ScreenSize screen = {}) const {
        switch (bound) {
        case SettingBound::Kept:
            return stored;
        case SettingBound::Clamped:
            return std::clamp(stored, low, high);
        case SettingBound::Replaced:
            return Accepts(stored) ? stored : unknown;
        case SettingBound::ScreenWidth:
            return OnScreen(stored, screen.width);
        case SettingBound::ScreenHeight:
            return OnScreen(stored, screen.height);
        }
        return stored;
    }

    constexpr SettingKey Range(std::int32_t least, std::int32_t most) const {
        SettingKey key = *this;
        key.low = least;
        key.high = most;
        return key;
    }
    constexpr SettingKey ClampedOnRead() const {
        SettingKey key = *this;
        key.bound = SettingBound::Clamped;
        return key;
    }
    constexpr SettingKey UnknownReadsAs(std::int32_t value) const {
        SettingKey key = *this;
        key.bound = SettingBound::Replaced;
        key.unknown = value;
        return key;
    }
    constexpr SettingKey LeftEdge() const {
        SettingKey key = *this;
        key.bound = SettingBound::ScreenWidth;
        return key;
    }
    constexpr SettingKey TopEdge() const {
        SettingKey key = *this;
        key.bound = SettingBound::ScreenHeight;
        return key;
    }
    constexpr SettingKey Default(std::string_view text) const {
        SettingKey key = *this;
        key.textFallback = text;
        return key;
    }
    constexpr SettingKey ReadOnly() const {
        SettingKey key = *this;
        key.saved = false;
        return key;
    }

private:
    constexpr std::int32_t OnScreen(std::int32_t stored, int extent) const {
        constexpr int kReachable = 20;
        if (stored < 0)
            return fallback;
        if (stored > extent - kReachable)
            return extent - kReachable;
        return stored;
    }
};

// A text key; its default is empty.
template <class Block>
constexpr SettingKey<Block> TextKey(std::string_view name, std::string Block::*member,
                                    std::size_t width) {
    SettingKey<Block> key;
    key.name = name;
    key.form = SettingForm::Text;
    key.text = member;
    key.width = width;
    return key;
}

// The password: plain in the member, scrambled in the file; its default is empty.
template <class Block>
constexpr SettingKey<Block> PasswordKey(std::string_view name, std::string Block::*member,
                                        std::size_t width, std::size_t scrambledWidth) {
    SettingKey<Block> key = TextKey(name, member, width);
    key.form = SettingForm::Password;
    key.scrambledWidth = scrambledWidth;
    return key;
}

template <class Block>
constexpr SettingKey<Block> IntegerKey(std::string_view name, std::int32_t Block::*member,
                                       std::int32_t fallback) {
    SettingKey<Block> key;
    key.name = name;
    key.form = SettingForm::Integer;
    key.number = member;
    key.fallback = fallback;
    return key;
}

// Calls `visit` with the index of each key of `Keys` as a constant
// (std::integral_constant), so that code for one form is made only for the keys of
// that form: `constexpr const auto& key = Keys[index];` then `if constexpr` on its form.
template <const auto& Keys, class Visit> constexpr void ForEachKey(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<Keys.size()>{});
}

// Sets every member of `block` to its key's default.
template <const auto& Keys, class Block> constexpr void SetDefaults(Block& block) {
    ForEachKey<Keys>([&](auto index) {
        constexpr const auto& key = Keys[index];
        if constexpr (key.form == SettingForm::Integer)
            block.*key.number = key.fallback;
        else if constexpr (key.form == SettingForm::Text)
            block.*key.text = std::string(key.textFallback);
    });
}
