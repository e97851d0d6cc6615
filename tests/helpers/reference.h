// What the converter must produce, shared by the unit tests and the fuzzer:
// the line-end rules applied a byte at a time to the whole input, and the
// program's way of feeding it one chunk at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunk.h"
#include "common/convtab.h"
#include "common/modes.h"

namespace pembrix::check {

using bytes = std::string;

// Byte at a time, straight from the line-end rules.
inline bytes reference(std::int16_t mode, std::string_view input)
{
    bytes out;
    const convrow &row = convtab[static_cast<std::size_t>(mode)];
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(input[i]);
        const bool cr = b == CR, lf = b == LF;
        if ((mode == dos2ami || mode == dos2mac) && cr) {
            out += mode == dos2ami ? '\n' : '\r';
            if (i + 1 < input.size() && input[i + 1] == '\n')
                ++i;
        } else if ((mode == ami2dos && lf) || (mode == mac2dos && cr)) {
            out += "\r\n";
        } else {
            out += static_cast<char>(row[b]);
        }
    }
    return out;
}

// Feeds input through convert_bytes in chunks of the given sizes (the last
// size repeats; each is capped at chunk_size), carrying the state from call
// to call as the program does, and joins what comes back. Each chunk, and the
// room it is converted into, is a buffer of exactly its size (twice that
// where the mode can grow it), so that a sanitizer sees any access past it.
// in_place converts the modes that cannot grow inside their input.
inline bytes
convert_in_chunks(std::int16_t mode, std::string_view input,
                  const std::vector<std::size_t> &sizes = {chunk_size},
                  bool in_place = false)
{
    const bool grows = mode == ami2dos || mode == mac2dos;
    bytes out;
    convstate state;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < input.size(); ++i) {
        std::size_t n = sizes[std::min(i, sizes.size() - 1)];
        n = std::clamp<std::size_t>(n, 1, chunk_size);
        n = std::min(n, input.size() - pos);
        const auto buf = std::make_unique<std::uint8_t[]>(n);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos), n,
                    buf.get());
        const auto room = std::make_unique<std::uint8_t[]>(grows ? 2 * n : n);
        std::uint8_t *into = in_place && !grows ? buf.get() : room.get();
        const std::size_t m = convert_bytes(mode, state, {buf.get(), n}, into);
        out.append(reinterpret_cast<const char *>(into), m);
        pos += n;
    }
    return out;
}

} // namespace pembrix::check
