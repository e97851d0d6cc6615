// Names and switches as the programs show them: see shown.h.
#include "shown.h"

#include "platform.h"

namespace pembrix {

std::size_t first_character(std::string_view text)
{
    auto at = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = at(0);
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 1;
    // The second byte's range excludes overlong forms and surrogates.
    const unsigned lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (n > 1 && (at(1) < lo || at(1) > hi))
        return 1;
    for (std::size_t i = 2; i < n; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 1;
    return n;
}

namespace {

// Calls put(bytes, escaped) for each character of name in turn, with the
// length it takes as shown.
template <class Put> void each_character(std::string_view name, Put put)
{
    const bool utf8 = platform::utf8_arguments();
    while (!name.empty()) {
        const auto b = static_cast<unsigned char>(name[0]);
        const bool one_byte = b < 0x80 || !utf8;
        const std::size_t n = one_byte ? 1 : first_character(name);
        const bool as_is =
            one_byte ? b >= 0x20 && b != 0x7F
                     : n > 1 && !(b == 0xC2 &&
                                  static_cast<unsigned char>(name[1]) < 0xA0);
        put(name.substr(0, n), as_is ? n : 4 * n, !as_is);
        name.remove_prefix(n);
    }
}

void put_character(std::string_view c, bool escaped, std::FILE *to)
{
    for (const char byte : c) {
        if (escaped)
            std::fprintf(to, "\\x%02x", static_cast<unsigned char>(byte));
        else
            std::fputc(byte, to);
    }
}

} // namespace

void put_shown(std::string_view name, std::FILE *to, std::size_t limit)
{
    std::size_t length = 0;
    each_character(name, [&](std::string_view, std::size_t shown, bool) {
        length += shown;
    });
    // Whole characters from the start and from the end, each part within
    // half of what the limit leaves beside the "...".
    const bool cut = length > limit;
    const std::size_t room = cut ? limit - 3 : 0, head = room / 2,
                      tail = room - head;
    std::size_t at = 0;
    bool marked = false;
    each_character(name,
                   [&](std::string_view c, std::size_t shown, bool escaped) {
                       if (!cut || at + shown <= head || at >= length - tail) {
                           put_character(c, escaped, to);
                       } else if (!marked) {
                           std::fputs("...", to);
                           marked = true;
                       }
                       at += shown;
                   });
}

} // namespace pembrix
