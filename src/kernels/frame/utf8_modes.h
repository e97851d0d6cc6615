// The three modes into UTF-8 as the kernels' block loops take them: each
// loop is compiled for the line ends and the longest character of one, so
// that no block tests what its mode cannot have.
#pragma once

#include "kernels/kernels.h"

namespace pembrix::rows {

// ami2utf keeps the line ends, dos2utf makes CR LF and CR an LF, mac2utf
// swaps CR and LF.
enum class utf8_eol { keep, cr_lf, swap };

struct utf8_mode {
    bool known; // false: an encoder that is none of the modes
    utf8_eol eol;
    unsigned max_len;
};

inline utf8_mode mode_of(const utf8_encoder &e)
{
    const bool cr_to_lf = e.first[CR] == LF;
    if (e.drop_lf_after_cr)
        return {cr_to_lf && e.first[LF] == LF && e.max_len == 3,
                utf8_eol::cr_lf, 3};
    if (cr_to_lf && e.first[LF] == CR && e.max_len == 3)
        return {true, utf8_eol::swap, 3};
    return {e.first[CR] == CR && e.first[LF] == LF &&
                (e.max_len == 2 || e.max_len == 3),
            utf8_eol::keep, e.max_len};
}

} // namespace pembrix::rows
