// The mode that turns a file into a given convention, from what the guesser
// says of it: pembrix-guess --to prints it, and pembrix names it where UTF-8
// input proves to be no UTF-8.
#pragma once

#include <cstring>
#include <string>

#include <pembrix/pembrix.h>

namespace pembrix {

// The conventions by their short names, as the modes spell them, and as
// the messages name them.
struct convention {
    const char *name, *shown;
};
inline constexpr convention conventions[] = {
    {"dos", "DOS"}, {"ami", "AMIGA"}, {"mac", "MACINTOSH"}, {"utf", "UTF-8"}};

// The name shown for a short name, or null for none of them.
inline const char *shown_convention(const char *name)
{
    for (const convention &c : conventions)
        if (std::strcmp(c.name, name) == 0)
            return c.shown;
    return nullptr;
}

// The convention that a guess names, as the modes spell it, or null: plain
// ASCII with LF, or with no line end, is UTF-8 and AMIGA text alike.
inline const char *source_of(int kind, int line_ends)
{
    switch (kind) {
    case PEMBRIX_GUESS_DOS:
        return "dos";
    case PEMBRIX_GUESS_AMIGA:
        return "ami";
    case PEMBRIX_GUESS_MACINTOSH:
        return "mac";
    case PEMBRIX_GUESS_UTF8:
        return "utf";
    case PEMBRIX_GUESS_ASCII:
        return line_ends == PEMBRIX_GUESS_DOS         ? "dos"
               : line_ends == PEMBRIX_GUESS_MACINTOSH ? "mac"
                                                      : "utf";
    default:
        return nullptr;
    }
}

struct suggestion {
    std::string mode;              // empty where there is none
    const char *already = nullptr; // `to` as shown, where the text is that
};

// What turns text of that kind into convention `to`: a mode, or, where the
// text is that already, the convention's name; neither for binary or
// unknown input.
inline suggestion suggest(int kind, int line_ends, const char *to)
{
    const char *from = source_of(kind, line_ends);
    if (!from)
        return {};
    const bool plain =
        kind == PEMBRIX_GUESS_ASCII && std::strcmp(from, "utf") == 0;
    if (std::strcmp(from, to) == 0 || (plain && std::strcmp(to, "ami") == 0))
        return {"", shown_convention(to)};
    std::string mode = std::string(from) + "2" + to;
    if (pembrix_mode_by_name(mode.c_str()) < 0)
        return {};
    return {mode, nullptr};
}

} // namespace pembrix
