// What the modes to and from UTF-8 must produce, shared by the unit tests
// and the fuzzer: the whole input at once, a character at a time, UTF-8 read
// by the table of well-formed sequences of the Unicode standard (its Table
// 3-7) rather than by the converter's lead-byte rules; and the program's way
// of feeding the library, one piece at a time and then the end.
#pragma once

#include <pembrix/pembrix.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/modes.h"
#include "common/utf8.h"

namespace pembrix::check {

using bytes = std::string;

struct utf8_counts {
    std::uint64_t replaced = 0, first_replaced = 0;
    std::uint64_t ill_formed = 0, first_ill_formed = 0;
};

// A character, or an ill-formed part (point -1), and where it starts.
struct token {
    long point;
    std::size_t at;
};

// Well-formed sequences by the ranges of their bytes.
struct sequence_form {
    std::uint8_t lo[4], hi[4];
    std::size_t len;
};

inline constexpr sequence_form forms[] = {
    {{0x00}, {0x7F}, 1},
    {{0xC2, 0x80}, {0xDF, 0xBF}, 2},
    {{0xE0, 0xA0, 0x80}, {0xE0, 0xBF, 0xBF}, 3},
    {{0xE1, 0x80, 0x80}, {0xEC, 0xBF, 0xBF}, 3},
    {{0xED, 0x80, 0x80}, {0xED, 0x9F, 0xBF}, 3},
    {{0xEE, 0x80, 0x80}, {0xEF, 0xBF, 0xBF}, 3},
    {{0xF0, 0x90, 0x80, 0x80}, {0xF0, 0xBF, 0xBF, 0xBF}, 4},
    {{0xF1, 0x80, 0x80, 0x80}, {0xF3, 0xBF, 0xBF, 0xBF}, 4},
    {{0xF4, 0x80, 0x80, 0x80}, {0xF4, 0x8F, 0xBF, 0xBF}, 4},
};

// Characters and maximal subparts: a part is ill-formed at the first byte
// that no well-formed sequence with the bytes before it can have.
inline std::vector<token> tokens_of(std::string_view in)
{
    std::vector<token> t;
    for (std::size_t i = 0; i < in.size();) {
        const auto at = [&](std::size_t k) {
            return static_cast<std::uint8_t>(in[i + k]);
        };
        std::size_t best = 0; // the longest match of any form
        long point = -1;
        for (const sequence_form &f : forms) {
            std::size_t k = 0;
            while (k < f.len && i + k < in.size() && at(k) >= f.lo[k] &&
                   at(k) <= f.hi[k])
                ++k;
            if (k == f.len) {
                static constexpr std::uint8_t lead_bits[] = {0x7F, 0x1F, 0x0F,
                                                             0x07};
                point = at(0) & lead_bits[f.len - 1];
                for (std::size_t j = 1; j < f.len; ++j)
                    point = point << 6 | (at(j) & 0x3F);
            }
            best = std::max(best, k);
        }
        t.push_back({point, i});
        i += std::max<std::size_t>(best, 1);
    }
    return t;
}

inline void encode_utf8(bytes &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline bytes utf8_reference(std::int16_t mode, std::string_view in,
                            utf8_counts *counts = nullptr)
{
    bytes out;
    if (into_utf8(mode)) {
        const auto set = static_cast<utf8::charset>(mode - dos2utf);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const auto b = static_cast<std::uint8_t>(in[i]);
            if (set != utf8::latin1 && b == CR) {
                out += '\n';
                if (set == utf8::cp437 && i + 1 < in.size() &&
                    in[i + 1] == '\n')
                    ++i;
            } else if (set == utf8::mac_roman && b == LF) {
                out += '\r';
            } else {
                encode_utf8(out, utf8::point_of(set, b));
            }
        }
        return out;
    }
    static const utf8::decode_table tables[] = {
        utf8::make_decode_table(utf8::cp437),
        utf8::make_decode_table(utf8::latin1),
        utf8::make_decode_table(utf8::mac_roman)};
    const utf8::decode_table &table = tables[mode - utf2dos];
    const char *const eol = mode == utf2dos   ? "\r\n"
                            : mode == utf2ami ? "\n"
                                              : "\r";
    utf8_counts c;
    std::vector<token> t = tokens_of(in);
    if (!t.empty() && t[0].point == 0xFEFF)
        t.erase(t.begin());
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].point == LF ||
            (t[k].point == CR && k + 1 < t.size() && t[k + 1].point == LF)) {
            out += eol;
            k += t[k].point == CR;
        } else if (t[k].point < 0) {
            out += '?';
            if (c.ill_formed++ == 0)
                c.first_ill_formed = t[k].at;
        } else {
            const utf8::packed p = table(static_cast<char32_t>(t[k].point));
            for (unsigned j = 0; j < utf8::length_of(p); ++j)
                out += static_cast<char>(p >> 8 * j);
            if ((p & utf8::replaced_bit) && c.replaced++ == 0)
                c.first_replaced = t[k].at;
        }
    }
    if (counts)
        *counts = c;
    return out;
}

// Through the library as a program feeds it: pieces of the given sizes (the
// last repeating), each with room of exactly pembrix_max_output, then the
// end of the stream; what it counted into counts.
inline bytes utf8_in_pieces(int mode, std::string_view in,
                            const std::vector<std::size_t> &sizes,
                            pembrix_counts *counts = nullptr)
{
    pembrix_stream s;
    pembrix_stream_init(&s, mode);
    pembrix_counts c{};
    bytes out;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        std::size_t n = sizes[std::min(i, sizes.size() - 1)];
        n = std::min(std::max<std::size_t>(n, 1), in.size() - pos);
        const std::vector<unsigned char> piece(in.begin() + pos,
                                               in.begin() + pos + n);
        std::vector<unsigned char> room(pembrix_max_output(mode, n));
        const std::size_t got = pembrix_stream_convert_counted(
            &s, piece.data(), n, room.data(), &c);
        if (got > room.size())
            return "(overflow)";
        out.append(reinterpret_cast<const char *>(room.data()), got);
        pos += n;
    }
    std::vector<unsigned char> last(pembrix_max_output(mode, 0) + 1);
    const std::size_t got = pembrix_stream_finish(&s, last.data(), &c);
    if (got > pembrix_max_output(mode, 0))
        return "(overflow)";
    out.append(reinterpret_cast<const char *>(last.data()), got);
    if (counts)
        *counts = c;
    return out;
}

} // namespace pembrix::check
