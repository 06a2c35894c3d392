#pragma once

#include <string>

// HTML as the plain text a reader sees, through Qt's HTML reader, made safe for a
// stranger's HTML: nothing it names is loaded, its style sheets are left out and it is
// handed over up to a bound of tags, so neither files nor time are at its mercy.
// Images leave nothing behind. `shortened` is set when the HTML is more than the
// reader is handed. UTF-8 in and out; needs the application object.
std::string HtmlAsText(const std::string& utf8Html, bool& shortened);
