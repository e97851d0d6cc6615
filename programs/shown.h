// How both programs show a name or a switch: on a terminal, in a message or
// a report line, no byte of it may drive the terminal or break the line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace pembrix {

// The length of the first character of text: a whole UTF-8 sequence where
// one starts it (an en dash pasted from a web page is three bytes), else 1.
std::size_t first_character(std::string_view text);

// No limit to put_shown().
inline constexpr std::size_t whole = static_cast<std::size_t>(-1);
// Names in messages are cut to this many bytes as shown, so that a message
// of two names and its text fits a message buffer of 4 KiB, which goes out
// in one write.
inline constexpr std::size_t message_buffer = 4096;
inline constexpr std::size_t message_name = 2000;

// Writes name as it is shown: control characters (C0, DEL and C1, which
// includes CSI and OSC) and bytes that are no whole UTF-8 character as \xHH,
// every other character as it is (where arguments are not UTF-8, every byte
// above 0x7F). Longer than limit (at least 3) as shown, its middle gives way
// to "...".
void put_shown(std::string_view name, std::FILE *to, std::size_t limit = whole);

} // namespace pembrix
