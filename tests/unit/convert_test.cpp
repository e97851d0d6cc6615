/*
 * Converts small, awkward and random inputs with each runnable kernel and compares the bytes with
 * fixed strings or with reference, a byte-at-a-time converter. Most tests go through run, which
 * cuts the input into chunks of given sizes, so that line-end pairs can be made to fall across a
 * chunk edge. The active kernel is state shared by the whole process: the last test installs one
 * that only writes marks, and has to put the best kernel back before it ends.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/convtab.h"
#include "common/modes.h"
#include "every_kernel.h"
#include "kernels/kernels.h"
#include "reference.h"

using namespace pembrix;

namespace {

using bytes = std::string;

using check::reference;

// The last size serves for the rest of the input: {first, 1} is one chunk of first bytes, then
// single bytes.
bytes run(std::int16_t mode, const bytes &input,
          const std::vector<std::size_t> &sizes = {chunk_size})
{
    return check::convert_in_chunks(mode, input, sizes);
}

struct line_case {
    std::int16_t mode;
    bytes input;
    bytes expected;

    // GoogleTest finds this by argument-dependent lookup and shows a failing case with its control
    // bytes escaped.
    friend void PrintTo(const line_case &c, std::ostream *os)
    {
        *os << testing::PrintToString(c.input) << " -> "
            << testing::PrintToString(c.expected);
    }
};

// In "\r\r\n" the first CR has no LF after it and is a line end by itself; the second takes the
// LF, hence two ends. The modes from LF do not look back for a CR, so ami2dos makes "\r\r\n" of
// "\r\n". The literal with 0x1A is in two pieces because the hex escape would take the B as one
// more digit.
const line_case line_cases[] = {
    {dos2ami, "A\r\nB", "A\nB"},
    {dos2ami, "A\rB", "A\nB"}, // a lone CR keeps the byte after it
    {dos2ami, "\r\r\n", "\n\n"},
    {dos2ami, "A\r", "A\n"},
    {dos2ami, "A\nB", "A\nB"},
    {dos2ami, "\r\n\r\n\r\n", "\n\n\n"},
    {dos2ami,
     "A\x1A"
     "B",
     "A\x1A"
     "B"}, // no end-of-file mark
    {dos2ami, "\x80\xB3\xFF", "\xC7\x20\xA0"},
    {dos2mac, "A\r\nB", "A\rB"},
    {dos2mac, "A\rB", "A\rB"},
    {dos2mac, "\r\r\n", "\r\r"},
    {dos2mac, "A\nB", "A\nB"},
    {dos2mac, "\x82\x91\x92", "\x8E\xCF\xCE"},
    {ami2dos, "A\nB", "A\r\nB"},
    {ami2dos, "\r\n", "\r\r\n"},
    {ami2dos, "\n\n", "\r\n\r\n"},
    {ami2dos, "\xE9\x85\xA0", "\x82\x85\x20"},
    {mac2dos, "A\rB", "A\r\nB"},
    {mac2dos, "A\nB", "A\nB"},
    {mac2dos, "\r\r", "\r\n\r\n"},
    {mac2dos, "\x80\xA4", "\x8E\x15"},
    {ami2mac, "A\nB", "A\rB"},
    {ami2mac, "A\rB", "A\rB"},
    {ami2mac, "\xE9", "\x8E"},
    {mac2ami, "A\rB", "A\nB"},
    {mac2ami, "A\nB", "A\nB"},
    {mac2ami, "\x80\x8E", "\xC4\xE9"},
};

// Each case on each kernel.
class LineEnds : public check::EveryKernel<std::tuple<std::string, line_case>> {
  protected:
    const line_case &the_case() const { return std::get<1>(GetParam()); }
};

TEST_P(LineEnds, ConvertsInOneChunk)
{
    const auto &c = the_case();
    EXPECT_EQ(run(c.mode, c.input), c.expected);
    // Holds the reference to the same fixed bytes, as the random test has nothing else to compare
    // with.
    EXPECT_EQ(reference(c.mode, c.input), c.expected);
}

TEST_P(LineEnds, GivesTheSameOutputWhereverChunksSplit)
{
    const auto &c = the_case();
    // Both parts hold at least one byte. For "A\r\nB", first = 2 parts the CR from its LF; a
    // one-byte input has no split to try.
    for (std::size_t first = 1; first < c.input.size(); ++first) {
        EXPECT_EQ(run(c.mode, c.input, {first, chunk_size}), c.expected)
            << "first chunk " << first << " bytes";
        EXPECT_EQ(run(c.mode, c.input, {first, 1}), c.expected)
            << "first chunk " << first << " bytes, then single bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LineEnds,
    testing::Combine(testing::ValuesIn(check::runnable_kernels()),
                     testing::ValuesIn(line_cases)),
    [](const testing::TestParamInfo<LineEnds::ParamType> &info) {
        const line_case &c = std::get<1>(info.param);
        // Combine varies its last list fastest, so the remainder is the case's place in
        // line_cases, the same number for every kernel. The kernel's name at the end keeps the
        // test names distinct.
        return mode_names[c.mode] + std::string("_") +
               std::to_string(info.index % std::size(line_cases)) + "_" +
               std::get<0>(info.param);
    });

class Convert : public check::EveryKernel<> {};

TEST_P(Convert, JoinsCrLfSplitAcrossFullChunks)
{
    // Both full chunks end in CR; the next ones open with its LF.
    const bytes input = bytes(chunk_size - 1, 'x') + "\r" + "\nA\r" +
                        bytes(chunk_size - 4, 'y') + "\r" + "\n";
    // The second chunk is full too: 3 bytes of "\nA\r", chunk_size - 4 of y and the last CR. Its
    // inner CR is a lone one, before a y.
    for (std::int16_t mode : {dos2ami, dos2mac}) {
        const char eol = mode == dos2ami ? '\n' : '\r';
        EXPECT_EQ(run(mode, input), bytes(chunk_size - 1, 'x') + eol + 'A' +
                                        eol + bytes(chunk_size - 4, 'y') + eol);
    }
}

TEST_P(Convert, ConvertsInPlaceOrApartAlike)
{
    // The modes that cannot grow their input convert inside it or into
    // other room; the same bytes either way.
    const bytes input = "A\r\nB\r\r\n\n\x80\xE9\r";
    // Chunks of 3 part the CR that ends the second chunk from the LF that opens the third, and
    // leave a CR as the very last byte.
    for (std::int16_t mode : {dos2ami, dos2mac, ami2mac, mac2ami})
        EXPECT_EQ(check::convert_in_chunks(mode, input, {3}, true),
                  reference(mode, input))
            << mode;
}

TEST_P(Convert, ReturnsTheChunkItConvertedInto)
{
    // The program's step: a chunk through its stream, into the other chunk.
    for (std::int16_t mode = 0; mode < std::int16_t{table_mode_count}; ++mode) {
        std::uint8_t data[] = {'A', CR, LF, 0xE9};
        // Room for every byte to double. ami2dos makes five bytes of these four: A, CR, CR, LF,
        // 0x82.
        std::uint8_t room[8] = {};
        chunk in{4, data};
        chunk out{0, room};
        pembrix_stream stream;
        pembrix_counts counts{};
        ASSERT_EQ(pembrix_stream_init(&stream, mode), 0);
        EXPECT_EQ(convert(&in, stream, &out, counts), &out) << mode;
        EXPECT_EQ(bytes(room, room + out.count), reference(mode, "A\r\n\xE9"))
            << mode;
        EXPECT_EQ(bytes(data, data + 4), bytes("A\r\n\xE9")) << mode;
    }
}

TEST_P(Convert, AFullChunkOfLineEndsDoublesExactly)
{
    // Every byte becomes two, the most that a chunk can grow, so the output must fill grown_size
    // to the last byte.
    EXPECT_EQ(run(ami2dos, bytes(chunk_size, '\n')), [] {
        bytes s;
        for (std::size_t i = 0; i < chunk_size; ++i)
            s += "\r\n";
        return s;
    }());
    EXPECT_EQ(run(mac2dos, bytes(chunk_size, '\r')).size(), grown_size);
}

TEST_P(Convert, MatchesByteAtATimeReferenceOnRandomInput)
{
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    // Mostly line-end bytes, so that pairs fall on every chunk edge.
    const char alphabet[] = {'\r', '\n',   '\r',   '\n',
                             'a',  '\x80', '\xE9', '\x1A'};
    for (int round = 0; round < 200; ++round) {
        bytes input(rng() % 40000, 0);
        // Odd rounds take any byte value, even rounds only the alphabet.
        for (char &c : input)
            c = round % 2 ? static_cast<char>(rng())
                          : alphabet[rng() % sizeof alphabet];
        // Adding 1 keeps a size from being zero. The short second chunk shifts where the full ones
        // after it begin.
        const std::vector<std::size_t> sizes = {1 + rng() % chunk_size,
                                                1 + rng() % 7, chunk_size};
        for (std::int16_t mode = 0; mode < std::int16_t{table_mode_count};
             ++mode)
            ASSERT_EQ(run(mode, input, sizes), reference(mode, input))
                << "mode " << mode << " round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Convert,
                         testing::ValuesIn(check::runnable_kernels()),
                         check::kernel_name);

// The converter goes through the kernel that use_kernel set, the one that
// pembrix_use_kernel sets too: this one marks what it wrote.
std::size_t marks_written = 0;
const kernel marking = {
    "marking",
    {},
    [](const convrow &, const std::uint8_t *, std::uint8_t *out,
       std::size_t n) { marks_written += (std::fill_n(out, n, '#'), n); },
    [](const convrow &, const std::uint8_t *, std::uint8_t *out, std::size_t n,
       bool &) { return marks_written += (std::fill_n(out, n, '#'), n), n; },
    [](const convrow &, std::uint8_t, const std::uint8_t *, std::uint8_t *out,
       std::size_t n) {
        // The assignment binds tighter than the outer comma, so this returns n and not the running
        // total.
        return marks_written += (std::fill_n(out, n, '#'), n), n;
    },
    [](const std::uint8_t *in, std::size_t n, std::uint8_t stop) {
        // Only reads, so it adds no marks; the scalar kernel gives a true prefix length.
        return scalar_kernel.ascii_prefix(in, n, stop);
    },
    [](const utf8_encoder &, const std::uint8_t *, std::uint8_t *, std::size_t,
       bool &) { return encoded{}; },
    [](const utf8_decoder &, const std::uint8_t *, std::uint8_t *,
       std::size_t) { return encoded{}; },
    guess::count_portable,
};

TEST(ActiveKernel, IsTheOneEveryConversionUses)
{
    use_kernel(marking);
    // The marking kernel reports as many bytes as it was given, so even the modes that would join
    // CR LF give four marks.
    for (std::int16_t mode = 0; mode < std::int16_t{table_mode_count}; ++mode)
        EXPECT_EQ(run(mode, "ab\r\n"), "####") << mode_names[mode];
    char out[8];
    EXPECT_EQ(pembrix_convert(PEMBRIX_AMI2DOS, "ab\n", 3, out), 3u);
    EXPECT_EQ(bytes(out, 3), "###");
    EXPECT_STREQ(pembrix_kernel(), "marking");
    // Null brings back the best kernel, as the last check shows; otherwise later conversions in
    // this process would still write marks.
    pembrix_use_kernel(nullptr);
    // Four bytes for each mode and three from the C call: an exact total shows that no byte went
    // round the kernel or through it twice.
    EXPECT_EQ(marks_written, 4 * table_mode_count + 3);
    EXPECT_EQ(run(dos2ami, "ab\r\n"), "ab\n");
    EXPECT_STREQ(pembrix_kernel(), best_kernel().name);
}

} // namespace
