#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace KAZ {

// Text that came from a demo (its script's messages and output, names it chose, names inside
// its files) made harmless for a terminal: control bytes other than newline and tab, DEL, the
// C1 controls and bytes that are not UTF-8 are shown as \xNN, so no escape sequence can retitle
// the terminal, hide text or worse. Other UTF-8 text stays as it is.
std::string escapeControlBytes(std::string_view text);

// Writes `text` to `stream`; escaped as above when `escape` is set.
void writeText(std::FILE* stream, std::string_view text, bool escape);

// Whether `stream` is a terminal.
bool isTerminal(std::FILE* stream);

} // namespace KAZ
