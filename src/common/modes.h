// The library's own view of the modes: their numbers and names, the two
// line-end bytes, and the converter's entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pembrix {

inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t LF = 0x0A;

// A mode number is the mode's position in the program's convopt table and,
// for the first six, the row of convtab it translates through. The six that
// follow write or read UTF-8.
enum mode : std::int16_t {
    dos2ami,
    ami2dos,
    dos2mac,
    mac2dos,
    ami2mac,
    mac2ami,
    dos2utf,
    ami2utf,
    mac2utf,
    utf2dos,
    utf2ami,
    utf2mac,
};
inline constexpr std::size_t table_mode_count = 6; // those with a convtab row
inline constexpr std::size_t mode_count = 12;

// Each mode's name, as the switch, the library, the completion and the
// tests spell it: the one list of them.
inline constexpr const char *mode_names[mode_count] = {
    "dos2ami", "ami2dos", "dos2mac", "mac2dos", "ami2mac", "mac2ami",
    "dos2utf", "ami2utf", "mac2utf", "utf2dos", "utf2ami", "utf2mac",
};

constexpr bool into_utf8(std::int16_t m)
{
    return m >= dos2utf && m <= mac2utf;
}

constexpr bool from_utf8(std::int16_t m)
{
    return m >= utf2dos && m <= utf2mac;
}

// How many bytes the output of a piece can have for each byte of input, at
// most: input made only of line ends doubles in ami2dos, mac2dos and
// utf2dos; a byte of code page 437 or Mac OS Roman is up to three bytes of
// UTF-8, one of ISO 8859-1 up to two; a look-alike such as 1/4 for the two
// bytes of ¼ is 1.5 times its character.
constexpr std::size_t growth(std::int16_t m)
{
    switch (m) {
    case ami2dos:
    case mac2dos:
    case ami2utf:
    case utf2dos:
    case utf2ami:
    case utf2mac:
        return 2;
    case dos2utf:
    case mac2utf:
        return 3;
    default:
        return 1;
    }
}

// What a piece can add to its output for the bytes that the pieces before
// left open: in the modes from UTF-8 one byte, the question mark of a
// sequence broken at the start of the piece, or a CR held back in utf2ami.
// The end of a stream writes at most that much too.
constexpr std::size_t held_output(std::int16_t m)
{
    return from_utf8(m) ? 1 : 0;
}

// What one call of convert_bytes leaves for the next: a CR that ended a chunk
// in dos2ami, dos2mac, dos2utf, utf2dos and utf2mac, whose LF may open the
// next one (in utf2ami a CR not yet written, which an LF would drop); in the
// modes from UTF-8, whether a character was seen (a BOM is dropped only
// first), and the start of a sequence that the chunk cut, held to be
// completed by the next one.
struct convstate {
    bool after_cr = false;
    bool started = false;
    std::uint8_t held = 0; // bytes of seq in use, 0 to 3
    std::uint8_t seq[3] = {};
};

// What the modes from UTF-8 met in a piece: characters the target set lacks,
// written as look-alikes or ?, and ill-formed sequences (maximal subparts, as
// Unicode counts them), each written as ?. The first of each is given as an
// offset from the piece's first byte: negative where it began in a piece
// before.
struct convcounts {
    std::uint64_t replaced = 0, ill_formed = 0;
    std::int64_t first_replaced = 0, first_ill_formed = 0;
};

// Converts in (any size) by a mode from 0 to mode_count - 1 into out and
// returns the bytes written, at most growth(mode) * in.size() +
// held_output(mode). Where growth is 1, out may be in.data(); else out has
// that room and lies apart from in. Counts what it met into counts, if any.
// Allocates nothing and cannot fail.
std::size_t convert_bytes(std::int16_t mode, convstate &state,
                          std::span<const std::uint8_t> in, std::uint8_t *out,
                          convcounts *counts = nullptr);

// Ends a stream: writes what the state holds back (at most held_output(mode)
// bytes: a ? for a sequence cut short by the end, a CR in utf2ami) and
// returns the bytes written; the state is then that of a new stream.
std::size_t finish_bytes(std::int16_t mode, convstate &state, std::uint8_t *out,
                         convcounts *counts = nullptr);

} // namespace pembrix
