// The modes to and from UTF-8 on every kernel: cases with their counts,
// every split of the input into pieces, ill-formed UTF-8 at every offset
// across piece boundaries, the round trip, and the reference on inputs that
// reach every path by construction.
#include <gtest/gtest.h>

#include <pembrix/pembrix.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/modes.h"
#include "common/utf8.h"
#include "every_kernel.h"
#include "utf8_reference.h"

using namespace pembrix;

namespace {

using bytes = std::string;
using check::utf8_counts;
using check::utf8_in_pieces;
using check::utf8_reference;

constexpr int into_modes[] = {PEMBRIX_DOS2UTF, PEMBRIX_AMI2UTF,
                              PEMBRIX_MAC2UTF};
constexpr int from_modes[] = {PEMBRIX_UTF2DOS, PEMBRIX_UTF2AMI,
                              PEMBRIX_UTF2MAC};

bytes one_call(int mode, const bytes &in)
{
    std::vector<unsigned char> out(pembrix_max_output(mode, in.size()) + 1);
    const std::size_t n =
        pembrix_convert(mode, in.data(), in.size(), out.data());
    EXPECT_LE(n, pembrix_max_output(mode, in.size()));
    return {reinterpret_cast<const char *>(out.data()), n};
}

struct utf8_case {
    int mode;
    bytes in, out;
    utf8_counts counts{};

    friend void PrintTo(const utf8_case &c, std::ostream *os)
    {
        *os << pembrix_mode_name(c.mode) << " " << testing::PrintToString(c.in);
    }
};

// {replaced, first, ill-formed, first}
constexpr utf8_counts replaced(std::uint64_t n, std::uint64_t first)
{
    return {n, first, 0, 0};
}
constexpr utf8_counts ill(std::uint64_t n, std::uint64_t first)
{
    return {0, 0, n, first};
}

const utf8_case cases[] = {
    // Into UTF-8: every set's own characters, the line ends of dos2ami and
    // mac2ami.
    {PEMBRIX_DOS2UTF, "A\r\nB\rC\n", "A\nB\nC\n"},
    {PEMBRIX_DOS2UTF, "\xC9\xCD\xBB\xB0\xE1\xE6\x9E", "╔═╗░ßµ₧"},
    {PEMBRIX_DOS2UTF, "\x01\x15\x7F", "\x01\x15\x7F"}, // controls stay
    {PEMBRIX_AMI2UTF, "\r\n\x80\x9F\xA4\xFF", "\r\n\xC2\x80\xC2\x9F¤ÿ"},
    {PEMBRIX_MAC2UTF, "A\rB\nC", "A\nB\rC"},
    {PEMBRIX_MAC2UTF, "\xDB\xF0\xC6\xBD\xD2", "€\uF8FF∆Ω“"},
    // From UTF-8: line ends, BOM, look-alikes.
    {PEMBRIX_UTF2DOS, "a\nb\r\nc\rd", "a\r\nb\r\nc\rd"},
    {PEMBRIX_UTF2AMI, "a\nb\r\nc\rd\r", "a\nb\nc\rd\r"},
    {PEMBRIX_UTF2MAC, "a\nb\r\nc\rd", "a\rb\rc\rd"},
    {PEMBRIX_UTF2AMI,
     "\xEF\xBB\xBF"
     "a\xEF\xBB\xBF",
     "a?", replaced(1, 4)},
    {PEMBRIX_UTF2DOS, "ő Ł “q” — … €", "o L \"q\" - ... EUR", replaced(7, 0)},
    {PEMBRIX_UTF2DOS, "╔═╗éß", "\xC9\xCD\xBB\x82\xE1"},
    {PEMBRIX_UTF2AMI, "╔═╗│█", "+=+|#", replaced(5, 0)},
    {PEMBRIX_UTF2MAC, "€¤Δ\uE01E", "\xDB?\xC6\xF0", replaced(3, 3)},
    {PEMBRIX_UTF2AMI, "\xC2\x80\xC2\x9F", "\x80\x9F"}, // C1 controls
    {PEMBRIX_UTF2DOS, "\xC2\x80", "?", replaced(1, 0)},
    {PEMBRIX_UTF2AMI, "ǖ", "\xFC", replaced(1, 0)}, // the first mark
    {PEMBRIX_UTF2DOS, "β", "\xE1", replaced(1, 0)}, // CP437's beta
    {PEMBRIX_UTF2AMI, "β😀", "??", replaced(2, 0)},
    // Ill-formed: one ? for each maximal subpart.
    {PEMBRIX_UTF2AMI,
     "a\x80"
     "b",
     "a?b", ill(1, 1)},
    {PEMBRIX_UTF2AMI, "\xC0\xAF", "??", ill(2, 0)},           // overlong
    {PEMBRIX_UTF2AMI, "\xE0\x80\x80", "???", ill(3, 0)},      // overlong
    {PEMBRIX_UTF2AMI, "\xED\xA0\x80", "???", ill(3, 0)},      // surrogate
    {PEMBRIX_UTF2AMI, "\xF4\x90\x80\x80", "????", ill(4, 0)}, // > U+10FFFF
    {PEMBRIX_UTF2AMI, "\xF5\xFF", "??", ill(2, 0)},
    {PEMBRIX_UTF2AMI,
     "\xE2\x82"
     "a",
     "?a", ill(1, 0)},                                 // cut short
    {PEMBRIX_UTF2AMI, "\xF0\x9F\x98", "?", ill(1, 0)}, // at the end
    {PEMBRIX_UTF2AMI, "\xE2\x82\xE2\x82\xAC", "?EUR", {1, 2, 1, 0}},
    {PEMBRIX_UTF2DOS, "\r\x80\n", "\r?\r\n", ill(1, 1)},
    {PEMBRIX_UTF2AMI, "\r\x80\r", "\r?\r", ill(1, 1)},
    {PEMBRIX_UTF2AMI, "é\x80€", "\xE9?EUR", {1, 3, 1, 2}},
};

class Utf8 : public check::EveryKernel<> {};

TEST_P(Utf8, CasesWithTheirCounts)
{
    for (const utf8_case &c : cases) {
        const bytes &want = c.out;
        pembrix_counts got{};
        EXPECT_EQ(utf8_in_pieces(c.mode, c.in, {c.in.size()}, &got), want)
            << testing::PrintToString(c);
        EXPECT_EQ(one_call(c.mode, c.in), want) << testing::PrintToString(c);
        EXPECT_EQ(got.bytes, c.in.size());
        EXPECT_EQ(got.replaced, c.counts.replaced) << testing::PrintToString(c);
        EXPECT_EQ(got.ill_formed, c.counts.ill_formed)
            << testing::PrintToString(c);
        if (c.counts.replaced) {
            EXPECT_EQ(got.first_replaced, c.counts.first_replaced)
                << testing::PrintToString(c);
        }
        if (c.counts.ill_formed) {
            EXPECT_EQ(got.first_ill_formed, c.counts.first_ill_formed)
                << testing::PrintToString(c);
        }
        utf8_counts ref;
        EXPECT_EQ(utf8_reference(static_cast<std::int16_t>(c.mode), c.in, &ref),
                  want)
            << testing::PrintToString(c);
        EXPECT_EQ(ref.replaced, c.counts.replaced) << testing::PrintToString(c);
        EXPECT_EQ(ref.ill_formed, c.counts.ill_formed)
            << testing::PrintToString(c);
    }
}

// Pieces of text that reach every path: ASCII runs long enough for the
// kernel (with and without line ends in them) and short ones; every line
// end next to every other thing; characters each set has, has a look-alike
// for, or lacks; every kind of ill-formed sequence; a BOM.
const bytes pieces[] = {
    "a",
    "\r",
    "\n",
    "\r\n",
    "\n\r",
    bytes(40, 'x'),
    bytes(70, 'y') + "\n" + bytes(70, 'z'),
    bytes(33, 'q') + "\r\n" + bytes(31, 'w') + "\r",
    "é",
    "ß",
    "€",
    "…",
    "ő",
    "╬",
    "😀",
    "\uF8FF",
    "\xC2\x85",
    "\xEF\xBB\xBF",
    "\x80",
    "\xBF",
    "\xC0",
    "\xC1\xBF",
    "\xC2",
    "\xE0\x9F\x80",
    "\xE2\x82",
    "\xED\xA0\x80",
    "\xF0\x8F",
    "\xF4\x90",
    "\xF5",
    "\xFF",
    "\xF0\x9F\x98",
    "\x81\xB3\xE9\xFF", // bytes of the sets, for the modes into UTF-8
};

bytes built(std::mt19937 &rng, std::size_t count)
{
    bytes s;
    for (std::size_t i = 0; i < count; ++i)
        s += pieces[rng() % std::size(pieces)];
    return s;
}

TEST_P(Utf8, EverySplitGivesTheReferenceBytesAndCounts)
{
    std::mt19937 rng(31);
    for (int round = 0; round < 60; ++round) {
        const bytes in = built(rng, 1 + rng() % 40);
        for (int mode : into_modes)
            for (std::size_t size :
                 {std::size_t{1}, std::size_t{2}, std::size_t{3},
                  std::size_t{7}, std::size_t{64}, in.size()})
                ASSERT_EQ(utf8_in_pieces(mode, in, {size}),
                          utf8_reference(static_cast<std::int16_t>(mode), in))
                    << pembrix_mode_name(mode) << " pieces of " << size;
        for (int mode : from_modes) {
            utf8_counts want;
            const bytes ref =
                utf8_reference(static_cast<std::int16_t>(mode), in, &want);
            for (std::size_t size = 1; size <= in.size();
                 size += 1 + size / 8) {
                pembrix_counts got{};
                ASSERT_EQ(utf8_in_pieces(mode, in, {size}, &got), ref)
                    << pembrix_mode_name(mode) << " pieces of " << size
                    << " of " << testing::PrintToString(in);
                ASSERT_EQ(got.replaced, want.replaced);
                ASSERT_EQ(got.ill_formed, want.ill_formed);
                if (want.replaced) {
                    ASSERT_EQ(got.first_replaced, want.first_replaced);
                }
                if (want.ill_formed) {
                    ASSERT_EQ(got.first_ill_formed, want.first_ill_formed);
                }
            }
            std::vector<std::size_t> uneven(in.size());
            for (std::size_t &n : uneven)
                n = 1 + rng() % 5;
            ASSERT_EQ(utf8_in_pieces(mode, in, uneven), ref);
        }
    }
}

// Every ill-formed kind at every offset of a piece boundary: the pieces end
// at each byte of it, and before and after.
TEST_P(Utf8, IllFormedAtEveryOffsetAcrossPieceBoundaries)
{
    const bytes broken[] = {"\x80",
                            "\xC2",
                            "\xC0\x80",
                            "\xE0\x80\x80",
                            "\xE2\x82",
                            "\xED\xBF\xBF",
                            "\xF0\x80",
                            "\xF0\x9F\x98",
                            "\xF4\x90\x80\x80",
                            "\xF8\x88\x80\x80\x80",
                            "\xFE\xFF"};
    for (const bytes &b : broken)
        for (int mode : from_modes)
            for (std::size_t lead = 0; lead < 8; ++lead) {
                const bytes in =
                    bytes(lead, 'a') + "é" + b + "€\r" + b + bytes(40, 'b') + b;
                utf8_counts want;
                const bytes ref =
                    utf8_reference(static_cast<std::int16_t>(mode), in, &want);
                for (std::size_t size = 1; size <= 9; ++size) {
                    pembrix_counts got{};
                    ASSERT_EQ(utf8_in_pieces(mode, in, {size}, &got), ref)
                        << pembrix_mode_name(mode) << " "
                        << testing::PrintToString(in) << " pieces of " << size;
                    ASSERT_EQ(got.ill_formed, want.ill_formed);
                    ASSERT_EQ(got.first_ill_formed, want.first_ill_formed);
                    ASSERT_EQ(got.replaced, want.replaced);
                }
            }
}

TEST_P(Utf8, PartialCallsGiveTheOneCallBytes)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        const bytes in = built(rng, 1 + rng() % 12);
        for (int mode : {PEMBRIX_DOS2UTF, PEMBRIX_MAC2UTF, PEMBRIX_UTF2DOS,
                         PEMBRIX_UTF2AMI, PEMBRIX_UTF2MAC}) {
            const bytes whole = one_call(mode, in);
            for (std::size_t room = 3; room <= 40; ++room) {
                pembrix_stream s;
                pembrix_stream_init(&s, mode);
                bytes out;
                std::size_t pos = 0;
                std::vector<unsigned char> dst(room);
                while (pos < in.size()) {
                    std::size_t used = 0;
                    const std::size_t got = pembrix_stream_convert_partial(
                        &s, in.data() + pos, in.size() - pos, &used, dst.data(),
                        room);
                    ASSERT_LE(got, room);
                    ASSERT_GT(used, 0u) << "no progress, room " << room;
                    out.append(reinterpret_cast<const char *>(dst.data()), got);
                    pos += used;
                }
                out.append(reinterpret_cast<const char *>(dst.data()),
                           pembrix_stream_finish(&s, dst.data(), nullptr));
                ASSERT_EQ(out, whole)
                    << pembrix_mode_name(mode) << " room " << room << " "
                    << testing::PrintToString(in);
            }
        }
    }
}

// The blocks into UTF-8 of the vector kernels, by construction: in plain
// ASCII blocks and in blocks with bytes above 0x7F, a character of two or
// three bytes, a CR LF and a CR at every lane of a block of 64, so at each
// place of the smaller blocks (16 and 32 bytes), of their halves of pairs,
// and where AVX-512's output registers meet (a byte's UTF-8 goes into lanes
// 3i to 3i + 2 of three, or 2i to 2i + 1 of two); a CR LF across blocks; in
// pieces that start blocks at other places.
TEST_P(Utf8, BlocksIntoUtf8AtEveryJoinLikeTheReference)
{
    const bytes marks[] = {"\xC9", "\xE9", "\r\n", "\r", "\n", "\xC9\r\n"};
    for (int mode : into_modes)
        for (bool high : {false, true})
            for (const bytes &mark : marks)
                for (std::size_t lane = 0; lane < 64; ++lane) {
                    bytes in(64 * 3 + 5, 'a');
                    if (high)
                        in[5] = in[64 + 40] = '\x82';
                    in.replace(lane, mark.size(), mark);
                    in.replace(64 + lane, mark.size(), mark);
                    in[127] = '\r', in[128] = '\n';
                    const bytes want =
                        utf8_reference(static_cast<std::int16_t>(mode), in);
                    for (std::size_t size : {in.size(), std::size_t{64},
                                             std::size_t{65}, std::size_t{127}})
                        ASSERT_EQ(utf8_in_pieces(mode, in, {size}), want)
                            << pembrix_mode_name(mode) << " "
                            << testing::PrintToString(mark) << " at lane "
                            << lane << (high ? " with high bytes" : "")
                            << ", pieces of " << size;
                }
}

// Blocks into UTF-8 dense with bytes above 0x7F, by construction: every
// byte one, every other one, each before a CR LF; a character of three
// bytes at every place among characters of two; and a CR that ends a block
// before the LF that starts the next, in blocks of 16, 32 and 64 bytes full
// of characters of two bytes.
TEST_P(Utf8, DenseBlocksIntoUtf8LikeTheReference)
{
    std::vector<bytes> inputs = {bytes(200, '\x82'), "", ""};
    for (int k = 0; k < 100; ++k)
        inputs[1] += k % 2 ? "a" : "\x82";
    for (int k = 0; k < 70; ++k)
        inputs[2] += "\x82\r\n";
    for (std::size_t at = 0; at < 64; ++at) {
        bytes in(160, '\x82');
        in[at] = in[64 + at] = '\xC9';
        inputs.push_back(in);
    }
    for (std::size_t end : {16, 32, 64}) {
        bytes in(3 * 64, '\x82');
        in[end - 1] = in[end + 63] = '\r';
        in[end] = in[end + 64] = '\n';
        inputs.push_back(in);
    }
    for (int mode : into_modes)
        for (const bytes &in : inputs) {
            const bytes want =
                utf8_reference(static_cast<std::int16_t>(mode), in);
            for (std::size_t size :
                 {in.size(), std::size_t{16}, std::size_t{33}, std::size_t{65}})
                ASSERT_EQ(utf8_in_pieces(mode, in, {size}), want)
                    << pembrix_mode_name(mode) << " "
                    << testing::PrintToString(in) << ", pieces of " << size;
        }
}

// The blocks from UTF-8 of the vector kernels, by construction: in blocks
// of ASCII and characters of U+0080-U+00FF, at each lane that matters (a
// block's first and last, where a pair of output registers meet in utf2dos),
// a character the block must stop at (one the set lacks, one of three
// bytes, a stray continuation byte after a character, a CR, a lead cut by
// the block's end), an LF, and a character it takes; in pieces that start
// blocks at other places.
TEST_P(Utf8, BlocksFromUtf8AtEveryJoinLikeTheReference)
{
    const std::size_t lanes[] = {0, 1, 2, 30, 31, 32, 33, 61, 62, 63};
    const bytes marks[] = {"é",  "ß\x81", "\xC2\x80", "Ő",    "€", "\r",
                           "\n", "é\n",   "\xC3",     "\r\n", "¤"};
    for (int mode : from_modes)
        for (const bytes &mark : marks)
            for (std::size_t lane : lanes) {
                bytes in = "a";
                for (int k = 0; k < 4; ++k)
                    in += bytes(30, 'b') + "é\n" + bytes(29, 'c') + "ñ";
                in.replace(1 + lane, mark.size(), mark);
                in.replace(1 + 64 + lane, mark.size(), mark);
                utf8_counts want;
                const bytes ref =
                    utf8_reference(static_cast<std::int16_t>(mode), in, &want);
                for (std::size_t size : {in.size(), std::size_t{65},
                                         std::size_t{66}, std::size_t{100}}) {
                    pembrix_counts got{};
                    ASSERT_EQ(utf8_in_pieces(mode, in, {size}, &got), ref)
                        << pembrix_mode_name(mode) << " "
                        << testing::PrintToString(mark) << " at lane " << lane
                        << ", pieces of " << size;
                    ASSERT_EQ(got.replaced, want.replaced);
                    ASSERT_EQ(got.ill_formed, want.ill_formed);
                }
            }
}

// The blocks from UTF-8 go on past what they do not look up themselves,
// by construction: in a block of plain characters and look-alikes of
// U+0080-U+017F, at each lane that matters to a block of 16, 32 or 64 (its
// first and last, the first of the next), a character of two bytes beyond
// U+017F, one of three or four, one whose look-alike is longer, a CR with
// and without its LF, and ill-formed bytes that stop the block; twice in a
// block, in pieces that start blocks at other places, with the offsets of
// the first of each count.
TEST_P(Utf8, BlocksFromUtf8GoOnPastOtherCharactersLikeTheReference)
{
    const std::size_t lanes[] = {0,  1,  14, 15, 16, 17, 30, 31,
                                 32, 33, 46, 47, 62, 63, 64, 65};
    const bytes marks[] = {"ł",
                           "ș",
                           "—",
                           "€",
                           "😀",
                           "œ",
                           "©",
                           "\r\n",
                           "\r",
                           "\rx",
                           "ł\r\n",
                           "\xE2\x80",
                           "\xED\xA0\x80",
                           "\xC0\xAF",
                           "\xF4\x90\x80\x80",
                           "\x80",
                           "é\xC3"};
    for (int mode : from_modes)
        for (const bytes &mark : marks)
            for (std::size_t lane : lanes) {
                bytes in;
                for (int k = 0; k < 6; ++k)
                    in += bytes(20, 'b') + "éł\n" + bytes(18, 'c') + "ñő";
                in.replace(lane, mark.size(), mark);
                in.replace(lane + 40, mark.size(), mark);
                in.replace(lane + 128, mark.size(), mark);
                utf8_counts want;
                const bytes ref =
                    utf8_reference(static_cast<std::int16_t>(mode), in, &want);
                for (std::size_t size : {in.size(), std::size_t{64},
                                         std::size_t{97}, std::size_t{130}}) {
                    pembrix_counts got{};
                    ASSERT_EQ(utf8_in_pieces(mode, in, {size}, &got), ref)
                        << pembrix_mode_name(mode) << " "
                        << testing::PrintToString(mark) << " at lane " << lane
                        << ", pieces of " << size;
                    ASSERT_EQ(got.replaced, want.replaced);
                    ASSERT_EQ(got.first_replaced, want.first_replaced);
                    ASSERT_EQ(got.ill_formed, want.ill_formed);
                    ASSERT_EQ(got.first_ill_formed, want.first_ill_formed);
                }
            }
}

// Output that grows most, in the pieces of a stream: each character of two
// bytes written as three (©), each LF as CR LF, blocks cut short and gone on
// with near the end of each piece. The room is what pembrix_max_output
// gives, which a build with AddressSanitizer holds the kernels to.
TEST_P(Utf8, BlocksFromUtf8StayWithinTheRoom)
{
    const bytes units[] = {"©", "\n", "©\n", "©\r\n", "a©", "©ł\n"};
    for (int mode : from_modes)
        for (const bytes &unit : units) {
            bytes in;
            while (in.size() < 600)
                in += unit;
            const bytes ref =
                utf8_reference(static_cast<std::int16_t>(mode), in);
            for (std::size_t size :
                 {in.size(), std::size_t{64}, std::size_t{65}, std::size_t{128},
                  std::size_t{131}, std::size_t{200}})
                ASSERT_EQ(utf8_in_pieces(mode, in, {size}), ref)
                    << pembrix_mode_name(mode) << " "
                    << testing::PrintToString(unit) << ", pieces of " << size;
        }
}

// For text in its platform's own line ends, utf2X(X2utf(t)) == t: every
// byte but the line-end bytes the platform does not use alone, and its own
// line end. (An AMIGA CR right before an LF would make a CR LF, which UTF-8
// reads as one line end, so a letter follows each byte.)
TEST_P(Utf8, RoundTripOfEveryByte)
{
    struct platform {
        int into, from;
        bytes eol;
    };
    const platform platforms[] = {
        {PEMBRIX_DOS2UTF, PEMBRIX_UTF2DOS, "\r\n"},
        {PEMBRIX_AMI2UTF, PEMBRIX_UTF2AMI, "\n"},
        {PEMBRIX_MAC2UTF, PEMBRIX_UTF2MAC, "\r"},
    };
    for (const platform &p : platforms) {
        bytes t;
        for (unsigned b = 0; b < 256; ++b) {
            // AMIGA keeps a CR alone as a character.
            const bool amiga_cr = p.into == PEMBRIX_AMI2UTF && b == CR;
            if ((b == CR || b == LF) && !amiga_cr)
                continue;
            t += static_cast<char>(b);
            t += amiga_cr ? "x" + p.eol : p.eol;
        }
        t = t + t; // each byte next to a line end on both sides
        const bytes u = one_call(p.into, t);
        EXPECT_EQ(one_call(p.from, u), t) << pembrix_mode_name(p.into);
        pembrix_counts c{};
        EXPECT_EQ(utf8_in_pieces(p.from, u, {5}, &c), t);
        EXPECT_EQ(c.replaced + c.ill_formed, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Utf8,
                         testing::ValuesIn(check::runnable_kernels()),
                         check::kernel_name);

// Every scalar value of U+0000-U+FFFF that a set has is its byte, and no
// other is; every other is a look-alike made only of the set's bytes, or ?.
TEST(Utf8Tables, EveryCharacterOfTheBasicPlane)
{
    for (unsigned s = 0; s < utf8::charset_count; ++s) {
        const auto set = static_cast<utf8::charset>(s);
        const utf8::decode_table t = utf8::make_decode_table(set);
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            const utf8::packed p = t(c);
            const int byte = utf8::byte_of(set, c);
            if (byte >= 0) {
                ASSERT_EQ(
                    p, utf8::pack(reinterpret_cast<const std::uint8_t *>(&byte),
                                  1, false))
                    << std::hex << unsigned{c};
                continue;
            }
            ASSERT_TRUE(p & utf8::replaced_bit) << std::hex << unsigned{c};
            ASSERT_GE(utf8::length_of(p), 1u);
        }
        for (char32_t c : {0x10000u, 0x1F600u, 0x10FFFFu})
            EXPECT_EQ(t(c), utf8::question);
    }
}

// The new calls refuse what the others do, and a stream whose held bytes
// make no sense; the stream is the size it was.
TEST(Utf8Api, RefusesBadStreamsAndBuffers)
{
    static_assert(sizeof(pembrix_stream) == 2 * sizeof(int));
    const auto failed = static_cast<std::size_t>(-1);
    char buf[16] = "abc";
    pembrix_counts c{};
    pembrix_stream s;
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_UTF2AMI), 0);
    errno = 0;
    EXPECT_EQ(pembrix_stream_convert_counted(&s, buf, 3, buf, &c), failed);
    EXPECT_EQ(errno, EINVAL); // the output would overtake the input
    errno = 0;
    EXPECT_EQ(pembrix_stream_finish(&s, nullptr, &c), failed);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(pembrix_stream_finish(nullptr, buf, &c), failed);
    pembrix_stream zeroed{};
    EXPECT_EQ(pembrix_stream_finish(&zeroed, buf, &c), failed);
    // Two bytes held: allowed from UTF-8 only, and only those two.
    char out[8];
    ASSERT_EQ(pembrix_stream_convert(&s, "\xE2\x82", 2, out), 0u);
    pembrix_stream other = s;
    other.mode_ = (other.mode_ & ~0xFF) | PEMBRIX_AMI2UTF;
    EXPECT_EQ(pembrix_stream_convert(&other, "a", 1, out), failed);
    pembrix_stream extra = s;
    extra.mode_ |= 0x55 << 24; // a third byte where two are held
    EXPECT_EQ(pembrix_stream_convert(&extra, "a", 1, out), failed);
    // The held sequence, completed, is one character.
    EXPECT_EQ(pembrix_stream_convert_counted(&s, "\xAC", 1, out, &c), 3u);
    EXPECT_EQ(bytes(out, 3), "EUR");
    EXPECT_EQ(c.replaced, 1u);
    EXPECT_EQ(c.first_replaced, 0u); // counts began after the first call
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2UTF), nullptr);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_DOS2UTF, 10), 30u);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_AMI2UTF, 10), 20u);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_UTF2MAC, 10), 21u);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_UTF2DOS, 0), 1u);
    EXPECT_EQ(pembrix_mode_by_name("UTF2DOS"), PEMBRIX_UTF2DOS);
    EXPECT_STREQ(pembrix_mode_name(PEMBRIX_MAC2UTF), "mac2utf");
}

// The completion offers the library's modes, no more and no fewer: the
// shell script cannot ask the library, so it holds a copy of the list.
TEST(ModeNames, CompletionOffersTheLibrarysModes)
{
    std::ifstream f(PEMBRIX_COMPLETION);
    ASSERT_TRUE(f) << PEMBRIX_COMPLETION;
    std::string words, line;
    while (std::getline(f, line))
        for (const char *start : {"local modes=\"", "modes+=\""})
            if (const auto at = line.find(start); at != line.npos) {
                const auto from = at + std::strlen(start);
                words.push_back(' ');
                words.append(line, from, line.rfind('"') - from);
            }
    std::istringstream in(words);
    std::vector<std::string> listed{std::istream_iterator<std::string>(in),
                                    std::istream_iterator<std::string>()};
    std::vector<std::string> library;
    for (int m = 0; const char *name = pembrix_mode_name(m); ++m)
        library.emplace_back(name);
    EXPECT_EQ(listed, library);
    EXPECT_EQ(library.size(), std::size_t{PEMBRIX_MODE_COUNT});
    for (std::size_t m = 0; m < mode_count; ++m)
        EXPECT_EQ(library[m], mode_names[m]);
}

} // namespace
