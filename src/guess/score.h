// The bytes above 0x7F read as text in each set: how natural each reading
// is, letter by letter, in the language that fits it best.
#pragma once

#include <pembrix/pembrix.h>

#include <cstddef>
#include <cstdint>

namespace pembrix::guess {

// High bytes read, at most: enough for any verdict, and a bound on the time.
inline constexpr unsigned long long score_limit = 4096;

// Reads the piece's bytes above 0x7F into e's scores, the first after the
// state carried from the last piece; high says whether the piece has any.
void score_piece(pembrix_evidence &e, const std::uint8_t *p, std::size_t n,
                 bool high);

// Moves the columns of box drawing past the n bytes at p, none above 0x7F,
// that come before the piece score_piece is given.
void score_lines(pembrix_evidence &e, const std::uint8_t *p, std::size_t n);

// How many byte values above 0x7F have been read as text.
unsigned distinct_high(const pembrix_evidence &e);

// Whether the last byte read waits for the next piece's first.
bool score_waits(const pembrix_evidence &e);

// The scores as they would be if the sample ended here: cost, set and
// language.
void score_sums(pembrix_evidence &e);

} // namespace pembrix::guess
