// Names and how both programs show them in messages and report lines: C0
// and C1 controls (CSI and OSC among them) and bytes that are no whole UTF-8
// character as \xhh, as they could drive a terminal; every other character,
// a space too, as it is.
#pragma once

#include <string>
#include <vector>

struct shown_name {
    std::string name, shown;
};

inline const std::vector<shown_name> shown_names = {
    {"a b", "a b"},             // a blank, the first byte that is no control
    {"\x1F", "\\x1f"},          // the last C0 control
    {"\x7F~", "\\x7f~"},        // DEL, after the last printable byte
    {"\xC2\x80", "\\xc2\\x80"}, // U+0080, the first C1 control
    {"\xC2\x9B"
     "2J",
     "\\xc2\\x9b"
     "2J"}, // CSI
    {"\xC2\x9D"
     "0;T\xC2\x9C",
     "\\xc2\\x9d"
     "0;T\\xc2\\x9c"},          // OSC ... ST
    {"\xC2\x9F", "\\xc2\\x9f"}, // U+009F, the last
    {"\xC2\xA0", "\xC2\xA0"},   // U+00A0, no control
    {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // euro sign
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // an emoji
    {"\x9B"
     "2J",
     "\\x9b"
     "2J"},                  // an 8-bit CSI alone
    {"caf\xE9", "caf\\xe9"}, // ISO 8859-1
    {"\xC3", "\\xc3"},       // cut short at the end
    {"\xE2\x82x", "\\xe2\\x82x"},
    {"\xC0\xAF", "\\xc0\\xaf"},                   // an overlong /
    {"\xED\xA0\x80", "\\xed\\xa0\\x80"},          // a surrogate
    {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
    {"\xBF", "\\xbf"},                            // a lone continuation
    {"\xC2\x9B\x9B"
     "2J",
     "\\xc2\\x9b\\x9b"
     "2J"}, // both CSIs
};
