// Text that comes from the system (a process's name, an executable's path) as
// it is shown and read aloud: a process chooses its own name, so nothing in it
// may hide, reorder or fake what is around it.
#pragma once

#include <string>
#include <string_view>

// The bytes as UTF-8 text in which every character that shows nothing or
// moves other text is written out: a byte that is not UTF-8, and ASCII
// controls, as \xNN; other controls, format characters (bidirectional marks,
// zero-width characters), line and paragraph separators and spaces other than
// U+0020 as \u{XXXX}; a space that begins or ends the text as \x20; a
// backslash as \\, so that no name can spell another one's escape. Two
// different byte strings never give the same text.
std::string visibleText(std::string_view bytes);
