// The C interface as a caller sees it, through the installed header.
#include <pembrix/pembrix.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/convtab.h"
#include "every_kernel.h"
#include "reference.h"

namespace {

using bytes = std::string;

// ThreadsConvertAtOnceAlike picks modes by t % 6 and stores its expected outputs in this order, so
// a mode added here changes that number too.
constexpr int all_modes[] = {PEMBRIX_DOS2AMI, PEMBRIX_AMI2DOS, PEMBRIX_DOS2MAC,
                             PEMBRIX_MAC2DOS, PEMBRIX_AMI2MAC, PEMBRIX_MAC2AMI};

// Line ends in every arrangement, among bytes of both halves.
bytes sample(std::size_t n, unsigned seed)
{
    // Plain remainders of std::mt19937 are used rather than a standard distribution, whose results
    // may differ between libraries. One seed thus gives the same bytes everywhere.
    std::mt19937 gen(seed);
    const char some[] = {'\r', '\n', 'a', '\x81', '\xE9', '\x8E'};
    bytes s(n, '\0');
    for (char &c : s)
        c = gen() % 2 ? some[gen() % sizeof some]
                      : static_cast<char>(gen() % 256);
    return s;
}

bytes repeat_bytes(const bytes &s, std::size_t times)
{
    bytes r;
    for (std::size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

// Line ends at both ends of the text and on both sides of the kernels' group
// edges (16, 32, 64 bytes), between bytes of both halves; and runs of line
// ends alone, which insert or drop at every byte.
std::vector<bytes> edge_inputs()
{
    const std::size_t edges[] = {0, 1, 15, 16, 31, 32, 33, 63, 64, 78, 79};
    // '\x0D' + 1 is 0x0E, the neighbour of CR, which a comparison off by one would take for a line
    // end. Six filler bytes do not divide 16, 32 or 64, so each group sees them at other places.
    const char filler[] = {'a', '\xE9', 'Z', '\x81', '\x0D' + 1, '\xFF'};
    std::vector<bytes> inputs;
    for (const bytes end : {"\r\n", "\r", "\n", "\r\r\n\n"}) {
        bytes s(80, '\0');
        for (std::size_t i = 0; i < s.size(); ++i)
            s[i] = filler[i % sizeof filler];
        // The position is capped so that the text stays 80 bytes long: a two-byte end wanted at 79
        // goes to 78, a four-byte one to 76. Neighbouring edges overwrite each other in part. For
        // CR LF at 31, 32 and 33 the bytes 31 to 34 end up as CR CR CR LF, two lone CRs before a
        // whole pair.
        for (std::size_t e : edges)
            s.replace(std::min(e, s.size() - end.size()), end.size(), end);
        inputs.push_back(s);
    }
    inputs.push_back(repeat_bytes("\r\n", 40));
    inputs.push_back(bytes(70, '\n'));
    inputs.push_back(bytes(70, '\r'));
    inputs.push_back(repeat_bytes("\n\r", 35));
    return inputs;
}

bytes one_call(int mode, const bytes &in)
{
    // Sized to the stated maximum and no more, so a sanitizer also sees a conversion that writes
    // past what pembrix_max_output promises.
    std::vector<unsigned char> out(pembrix_max_output(mode, in.size()));
    const std::size_t n =
        pembrix_convert(mode, in.data(), in.size(), out.data());
    EXPECT_NE(n, static_cast<std::size_t>(-1));
    return {reinterpret_cast<const char *>(out.data()), n};
}

// Each piece, and its output room, exactly its size, so that a sanitizer
// sees any access past them.
bytes in_pieces(int mode, const bytes &in,
                const std::vector<std::size_t> &sizes)
{
    pembrix_stream s;
    EXPECT_EQ(pembrix_stream_init(&s, mode), 0);
    bytes out;
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        // Once sizes is used up, its last entry serves for the rest of the input. A list of one
        // entry therefore gives equal pieces, and the last entry must not be 0, or pos would stop
        // moving and the loop would not end.
        const std::size_t n =
            std::min(sizes[std::min(i, sizes.size() - 1)], in.size() - pos);
        const std::vector<unsigned char> piece(in.begin() + pos,
                                               in.begin() + pos + n);
        // !n adds one byte for an empty piece, since data() of an empty vector may be null.
        std::vector<unsigned char> room(pembrix_max_output(mode, n) + !n);
        const std::size_t got =
            pembrix_stream_convert(&s, piece.data(), n, room.data());
        // The limit holds for each piece by itself, so a call cannot hand out bytes held back from
        // an earlier one. The error value, being SIZE_MAX, fails here as well.
        EXPECT_LE(got, pembrix_max_output(mode, n));
        out.append(reinterpret_cast<const char *>(room.data()), got);
        pos += n;
    }
    return out;
}

// The stream calls on each kernel.
class Stream : public pembrix::check::EveryKernel<> {};

TEST_P(Stream, OneCallMatchesByteAtATimeReference)
{
    const bytes in = sample(5000, 1);
    for (int mode : all_modes)
        EXPECT_EQ(one_call(mode, in), pembrix::check::reference(
                                          static_cast<std::int16_t>(mode), in))
            << pembrix_mode_name(mode);
}

TEST_P(Stream, PiecesOfEverySizeGiveTheSameBytesAsOneCall)
{
    const bytes in = sample(300, 2);
    for (int mode : all_modes) {
        const bytes whole = one_call(mode, in);
        // The first cut falls after size bytes, so over the whole loop there is a cut after every
        // byte of the input, including between each CR and its LF.
        for (std::size_t size = 1; size <= in.size(); ++size)
            ASSERT_EQ(in_pieces(mode, in, {size}), whole)
                << pembrix_mode_name(mode) << ", pieces of " << size;
        // Uneven pieces, empty ones among them.
        std::mt19937 gen(3);
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> sizes(in.size());
            // Sizes run from 0 to 4, so about one piece in five is empty and the flag for a CR has
            // to live through it.
            for (std::size_t &n : sizes)
                n = gen() % 5;
            // Keeps the input moving if the random sizes add up to less than its length, as
            // in_pieces repeats the last entry.
            sizes.push_back(1);
            ASSERT_EQ(in_pieces(mode, in, sizes), whole)
                << pembrix_mode_name(mode) << ", round " << round;
        }
    }
}

TEST_P(Stream, CrLfSplitAcrossPiecesIsOneLineEnd)
{
    struct split {
        int mode;
        std::vector<bytes> pieces;
        bytes want;
    };
    // In the case of four single bytes, each CR becomes LF at once, the first LF is dropped as the
    // second half of a pair, and the next LF stays because that pair is over: three LFs in all.
    // Modes that read single line ends must not join pieces: for MAC2DOS the CR already gives CR
    // LF, and the LF after it passes through as a byte of its own.
    const split cases[] = {
        {PEMBRIX_DOS2AMI, {"A\r", "\nB"}, "A\nB"},
        {PEMBRIX_DOS2MAC, {"A\r", "\nB"}, "A\rB"},
        {PEMBRIX_DOS2AMI, {"A\r", "", "\nB"}, "A\nB"}, // an empty piece between
        {PEMBRIX_DOS2AMI, {"\r", "\r", "\n", "\n"}, "\n\n\n"},
        {PEMBRIX_DOS2AMI, {"A\r", "B\n"}, "A\nB\n"},
        {PEMBRIX_AMI2DOS, {"A\n", "\n"}, "A\r\n\r\n"},
        {PEMBRIX_MAC2DOS, {"A\r", "\n"}, "A\r\n\n"},
        {PEMBRIX_AMI2MAC, {"A\r", "\n"}, "A\r\r"},
    };
    for (const split &c : cases) {
        pembrix_stream s;
        ASSERT_EQ(pembrix_stream_init(&s, c.mode), 0);
        bytes out;
        for (const bytes &p : c.pieces) {
            // The pieces have at most 2 bytes, which can become 4.
            char room[16];
            const std::size_t n =
                pembrix_stream_convert(&s, p.data(), p.size(), room);
            ASSERT_NE(n, static_cast<std::size_t>(-1));
            out.append(room, n);
        }
        EXPECT_EQ(out, c.want) << pembrix_mode_name(c.mode);
    }
}

TEST_P(Stream, SettingUpAgainForgetsTheCr)
{
    pembrix_stream s;
    char room[4];
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    ASSERT_EQ(pembrix_stream_convert(&s, "\r", 1, room), 1u);
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    // Without the second init this LF would count as the end of the CR LF begun above, and the
    // call would return 0.
    ASSERT_EQ(pembrix_stream_convert(&s, "\n", 1, room), 1u);
    EXPECT_EQ(room[0], '\n');
}

TEST_P(Stream, OutputCapacity)
{
    for (int mode : all_modes) {
        const bool grows = mode == PEMBRIX_AMI2DOS || mode == PEMBRIX_MAC2DOS;
        EXPECT_EQ(pembrix_max_output(mode, 0), 0u);
        EXPECT_EQ(pembrix_max_output(mode, 1000), grows ? 2000u : 1000u);
        // Doubling this length would wrap round to 0, so the growing modes give SIZE_MAX instead.
        // A caller that allocates the result then fails cleanly rather than getting a tiny buffer.
        EXPECT_EQ(pembrix_max_output(mode, SIZE_MAX / 2 + 1),
                  grows ? SIZE_MAX : SIZE_MAX / 2 + 1);
        // The largest that still doubles exactly, one short of SIZE_MAX.
        EXPECT_EQ(pembrix_max_output(mode, SIZE_MAX / 2),
                  grows ? SIZE_MAX - 1 : SIZE_MAX / 2);
    }
    EXPECT_EQ(pembrix_max_output(-1, 10), 0u);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_MODE_COUNT, 10), 0u);
    // Line ends alone fill what is stated, to the byte.
    EXPECT_EQ(one_call(PEMBRIX_AMI2DOS, bytes(1000, '\n')).size(), 2000u);
    EXPECT_EQ(one_call(PEMBRIX_MAC2DOS, bytes(1000, '\r')).size(), 2000u);
}

TEST_P(Stream, ConvertsInPlaceWhereTheOutputCannotGrow)
{
    const bytes in = sample(1000, 4);
    for (int mode :
         {PEMBRIX_DOS2AMI, PEMBRIX_DOS2MAC, PEMBRIX_AMI2MAC, PEMBRIX_MAC2AMI}) {
        // A fresh copy for each mode, because the conversion overwrites it.
        bytes buf = in;
        const std::size_t n =
            pembrix_convert(mode, buf.data(), buf.size(), buf.data());
        EXPECT_EQ(buf.substr(0, n), one_call(mode, in))
            << pembrix_mode_name(mode);
    }
}

TEST(Api, ModeByNameFoldsCaseAndTakesWholeNamesOnly)
{
    // The hex cases are split into two literals because a hex escape runs on over the "a" of
    // "ami". Setting bit 0x20 without asking for a letter would turn 0x12 into 0x32, which is '2',
    // and accept the name. 0xC9 is 'I' with the top bit set, so a comparison on seven bits would
    // accept it too.
    const struct {
        const char *name;
        int mode;
    } cases[] = {
        {"dos2ami", PEMBRIX_DOS2AMI},
        {"ami2dos", PEMBRIX_AMI2DOS},
        {"dos2mac", PEMBRIX_DOS2MAC},
        {"mac2dos", PEMBRIX_MAC2DOS},
        {"ami2mac", PEMBRIX_AMI2MAC},
        {"mac2ami", PEMBRIX_MAC2AMI},
        {"DOS2AMI", PEMBRIX_DOS2AMI},
        {"Mac2Ami", PEMBRIX_MAC2AMI},
        {"aMI2dOS", PEMBRIX_AMI2DOS},
        {"dos2am", -1},
        {"dos2amix", -1},
        {"/dos2ami", -1},
        {" dos2ami", -1},
        {"dos2ami ", -1},
        {"dos2ami\n", -1},
        {"", -1},
        {"dos", -1},
        {"dos2ami\xC9", -1},
        {"DOS2AM\xC9", -1}, // no folding beyond ASCII
        {"dos\x32"
         "ami",
         PEMBRIX_DOS2AMI},
        {"dos@ami", -1}, // '@' lies just below 'A'
        {"dos\x12"
         "ami",
         -1}, // folding is for letters alone
    };
    for (const auto &c : cases)
        EXPECT_EQ(pembrix_mode_by_name(c.name), c.mode) << '"' << c.name << '"';
    EXPECT_EQ(pembrix_mode_by_name(nullptr), -1);
    // Names and numbers must lead back to each other, so a mode with a wrong or shared name fails
    // here.
    for (int mode : all_modes)
        EXPECT_EQ(pembrix_mode_by_name(pembrix_mode_name(mode)), mode);
    EXPECT_EQ(pembrix_mode_name(-1), nullptr);
    EXPECT_EQ(pembrix_mode_name(PEMBRIX_MODE_COUNT), nullptr);
}

TEST(Api, TablesAreTheModesRows)
{
    for (int mode : all_modes) {
        const unsigned char *t = pembrix_table(mode);
        ASSERT_NE(t, nullptr);
        // The public mode number is the row index, so the order of the constants and that of the
        // table's rows have to change together.
        const auto &row = pembrix::convtab[static_cast<std::size_t>(mode)];
        EXPECT_EQ(std::memcmp(t, row.data(), 256), 0)
            << pembrix_mode_name(mode);
    }
    // A few entries known by heart: u with diaeresis, and the line ends.
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2AMI)[0x81], 0xFC);
    EXPECT_EQ(pembrix_table(PEMBRIX_AMI2DOS)[0xFC], 0x81);
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2MAC)[0x81], 0x9F);
    // CR stays CR in this row although the DOS2AMI conversion writes LF for it, so applying the
    // table alone is not a full conversion. In the two modes between AMI and MAC the row itself
    // exchanges CR and LF.
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2AMI)[0x0D], 0x0D);
    EXPECT_EQ(pembrix_table(PEMBRIX_AMI2MAC)[0x0A], 0x0D);
    EXPECT_EQ(pembrix_table(PEMBRIX_MAC2AMI)[0x0D], 0x0A);
    EXPECT_EQ(pembrix_table(-1), nullptr);
    EXPECT_EQ(pembrix_table(PEMBRIX_MODE_COUNT), nullptr);
}

TEST(Api, VersionAsNumbersAndString)
{
    EXPECT_EQ(pembrix_version_major(), PEMBRIX_VERSION_MAJOR);
    EXPECT_EQ(pembrix_version_minor(), PEMBRIX_VERSION_MINOR);
    EXPECT_STREQ(pembrix_version(), PEMBRIX_VERSION_STRING);
    char spelled[16];
    // Major 1 and minor 2 give "1.02"; %02d pads the minor number to two digits. The numbers, the
    // string and the literal below have to change together.
    std::snprintf(spelled, sizeof spelled, "%d.%02d", pembrix_version_major(),
                  pembrix_version_minor());
    EXPECT_STREQ(pembrix_version(), spelled);
    EXPECT_STREQ(pembrix_version(), "1.02");
}

TEST_P(Stream, RefusesBadArguments)
{
    const auto failed = static_cast<std::size_t>(-1);
    char room[8];
    pembrix_stream s;
    for (int mode : {-1, PEMBRIX_MODE_COUNT, 1000}) {
        // Cleared before each call, because a value left by an earlier failure would otherwise
        // satisfy the check.
        errno = 0;
        EXPECT_EQ(pembrix_stream_init(&s, mode), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(pembrix_convert(mode, "ab", 2, room), failed);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(pembrix_stream_init(nullptr, PEMBRIX_DOS2AMI), -1);
    EXPECT_EQ(errno, EINVAL);

    // Never set up: zeroed, or a mode out of range.
    pembrix_stream zeroed;
    // An all-zero stream has to be refused, so a stream that was set up must differ from zeros in
    // some member.
    std::memset(&zeroed, 0, sizeof zeroed);
    errno = 0;
    EXPECT_EQ(pembrix_stream_convert(&zeroed, "ab", 2, room), failed);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_AMI2DOS), 0);
    // The mode is spoiled in a copy, so that s stays usable for the checks further down.
    pembrix_stream broken = s;
    broken.mode_ = PEMBRIX_MODE_COUNT;
    EXPECT_EQ(pembrix_stream_convert(&broken, "ab", 2, room), failed);
    EXPECT_EQ(pembrix_stream_convert(nullptr, "ab", 2, room), failed);

    // Null buffers, except with nothing to convert.
    errno = 0;
    EXPECT_EQ(pembrix_stream_convert(&s, nullptr, 2, room), failed);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(pembrix_stream_convert(&s, "ab", 2, nullptr), failed);
    EXPECT_EQ(errno, EINVAL);
    // With a length of 0 both pointers may be null, and the result is 0 bytes written, not an
    // error.
    EXPECT_EQ(pembrix_stream_convert(&s, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(pembrix_convert(PEMBRIX_DOS2AMI, nullptr, 0, nullptr), 0u);
    // The stream still works after the refusals.
    EXPECT_EQ(pembrix_stream_convert(&s, "a\n", 2, room), 3u);
}

// Feeds in, as two pieces split at split, through the partial call with
// room bytes of output each time, passing again what a call left, as a
// caller with fixed buffers does; a call that takes nothing (room < 2) is
// followed by one with 2 bytes of room. Each buffer is exactly its size.
// Checks each call's terms: no more than room written, at least one byte
// taken with room >= 2, and a stop only where the next byte's output would
// not fit.
bytes in_partial_calls(int mode, const bytes &in, std::size_t split,
                       std::size_t room, bool in_place)
{
    pembrix_stream s;
    EXPECT_EQ(pembrix_stream_init(&s, mode), 0);
    bytes out;
    // A split at 0 or at the end leaves one piece empty; the loop below makes no call for it.
    const bytes pieces[] = {in.substr(0, split), in.substr(split)};
    for (const bytes &piece : pieces) {
        std::size_t pos = 0, r = room;
        while (pos < piece.size()) {
            const std::size_t n = piece.size() - pos;
            // In place the same buffer also has to hold r bytes of output, so it is as long as the
            // larger of the two. Otherwise it ends right after the input.
            std::vector<unsigned char> src(in_place ? std::max(n, r) : n);
            // Filled anew from the piece for each call, because an earlier call in place has
            // written over its buffer.
            std::copy(piece.begin() + static_cast<std::ptrdiff_t>(pos),
                      piece.end(), src.begin());
            std::vector<unsigned char> room_apart(in_place ? 0 : r);
            unsigned char *dst = in_place ? src.data() : room_apart.data();
            // No valid call can report n + 1, so a call that leaves used unset is caught by the
            // check on used > n.
            std::size_t used = n + 1;
            const std::size_t got = pembrix_stream_convert_partial(
                &s, src.data(), n, &used, dst, r);
            // Gives up before out.append, which would otherwise read past dst when got is too
            // large.
            if (got == static_cast<std::size_t>(-1) || got > r || used > n) {
                ADD_FAILURE() << "returned " << got << ", took " << used
                              << " of " << n << " with room " << r;
                return out;
            }
            if (used < n) {
                // Converts the next byte on a copy of the stream, which knows of a pending CR but
                // leaves s as it is. For "a\nb" in AMI2DOS with room 2, one byte is written and
                // the LF would need 2 where 1 is left, so the stop was right. A dropped LF gives 0
                // bytes and never exceeds the room left, so the call must have taken it.
                pembrix_stream probe = s;
                unsigned char two[2];
                EXPECT_GT(
                    pembrix_stream_convert(&probe, src.data() + used, 1, two),
                    r - got)
                    << "stopped short, " << used << " of " << n
                    << " taken, room " << r;
            }
            // No byte becomes more than two, so with 2 bytes of room there is no reason to take
            // nothing.
            if (r >= 2 && used == 0) {
                ADD_FAILURE() << "no progress with room " << r;
                return out;
            }
            out.append(reinterpret_cast<const char *>(dst), got);
            pos += used;
            // Without the larger room the loop would repeat the same fruitless call for ever.
            // After a call that got somewhere, the next one has the small room again, so room 0
            // alternates between 0 and 2.
            r = used == 0 && got == 0 ? 2 : room;
        }
    }
    return out;
}

class Partial : public pembrix::check::EveryKernel<> {};

TEST_P(Partial, EveryRoomAndSplitGivesTheOneCallBytes)
{
    for (const bytes &in : edge_inputs())
        for (int mode : all_modes) {
            const bytes whole = one_call(mode, in);
            // The two modes that can grow refuse output on their input, as
            // GrowingModesRefuseOutputOnTheirInput checks.
            const bool may_in_place =
                mode != PEMBRIX_AMI2DOS && mode != PEMBRIX_MAC2DOS;
            // Goes past the largest group of 64 bytes, so the room ends before, on and after each
            // group edge.
            for (std::size_t room = 0; room <= 70; ++room)
                for (std::size_t split = 0; split <= in.size(); ++split) {
                    ASSERT_EQ(in_partial_calls(mode, in, split, room, false),
                              whole)
                        << pembrix_mode_name(mode) << ", room " << room
                        << ", split at " << split << ", input "
                        << testing::PrintToString(in);
                    if (may_in_place) {
                        ASSERT_EQ(in_partial_calls(mode, in, split, room, true),
                                  whole)
                            << pembrix_mode_name(mode) << " in place, room "
                            << room << ", split at " << split << ", input "
                            << testing::PrintToString(in);
                    }
                }
        }
}

TEST_P(Partial, TakesAllThatFitsAndKeepsTheCr)
{
    struct step {
        int mode;
        bytes in;
        std::size_t room, used;
        bytes out;
    };
    // One call each on a fresh stream, but where a case says so.
    const step cases[] = {
        {PEMBRIX_AMI2DOS, "a\nb", 2, 1, "a"}, // CR LF waits whole
        {PEMBRIX_AMI2DOS, "a\nb", 3, 2, "a\r\n"},
        {PEMBRIX_AMI2DOS, "a\nb", 4, 3, "a\r\nb"},
        {PEMBRIX_AMI2DOS, "\n", 1, 0, ""},
        {PEMBRIX_AMI2DOS, "ab", 1, 1, "a"},
        {PEMBRIX_MAC2DOS, "\r\r", 3, 1, "\r\n"},
        {PEMBRIX_AMI2DOS, "", 0, 0, ""},
        {PEMBRIX_DOS2AMI, "a\r\nb", 2, 3, "a\n"}, // the LF takes no room
        {PEMBRIX_DOS2AMI, "a\r\rb", 2, 2, "a\n"},
        {PEMBRIX_DOS2AMI, "\r\n", 0, 0, ""},
        {PEMBRIX_DOS2MAC, "\r\n\r\n", 1, 2, "\r"},
        {PEMBRIX_AMI2MAC, "a\nb", 2, 2, "a\r"},
        {PEMBRIX_MAC2AMI, "a\rb", 0, 0, ""},
    };
    for (const step &c : cases) {
        pembrix_stream s;
        ASSERT_EQ(pembrix_stream_init(&s, c.mode), 0);
        std::vector<unsigned char> out(c.room);
        // No case expects 99, so a call that does not set used fails the check.
        std::size_t used = 99;
        const std::size_t got = pembrix_stream_convert_partial(
            &s, c.in.data(), c.in.size(), &used, out.data(), c.room);
        EXPECT_EQ(used, c.used)
            << pembrix_mode_name(c.mode) << " " << testing::PrintToString(c.in);
        // The cap keeps the string within out if the call returned the error value.
        EXPECT_EQ(bytes(reinterpret_cast<const char *>(out.data()),
                        std::min(got, out.size())),
                  c.out)
            << pembrix_mode_name(c.mode) << " " << testing::PrintToString(c.in);
    }
    // A CR that filled the room: the LF after it, in the next call, ends the
    // same line.
    pembrix_stream s;
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    char out[4];
    std::size_t used = 0;
    EXPECT_EQ(pembrix_stream_convert_partial(&s, "a\r", 2, &used, out, 2), 2u);
    EXPECT_EQ(used, 2u);
    // Two bytes are taken and one is written: the LF belongs to the CR of the call before and
    // disappears.
    EXPECT_EQ(pembrix_stream_convert_partial(&s, "\nb", 2, &used, out, 4), 1u);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(out[0], 'b');
}

INSTANTIATE_TEST_SUITE_P(Kernels, Partial,
                         testing::ValuesIn(pembrix::check::runnable_kernels()),
                         pembrix::check::kernel_name);

TEST(Api, PartialRefusesBadArguments)
{
    const auto failed = static_cast<std::size_t>(-1);
    char room[8];
    std::size_t used = 5;
    pembrix_stream s;
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    // The last case has no room for output, yet a null input with a length of 1 is refused all the
    // same. A null output is accepted below when the room is 0.
    const struct {
        pembrix_stream *stream;
        const char *in;
        std::size_t n;
        std::size_t *used;
        char *out;
        std::size_t room;
    } refused[] = {
        {nullptr, "ab", 2, &used, room, 8},  {&s, "ab", 2, nullptr, room, 8},
        {&s, nullptr, 2, &used, room, 8},    {&s, "ab", 2, &used, nullptr, 8},
        {&s, nullptr, 1, &used, nullptr, 0},
    };
    for (const auto &c : refused) {
        errno = 0;
        EXPECT_EQ(pembrix_stream_convert_partial(c.stream, c.in, c.n, c.used,
                                                 c.out, c.room),
                  failed);
        EXPECT_EQ(errno, EINVAL);
    }
    pembrix_stream zeroed;
    std::memset(&zeroed, 0, sizeof zeroed);
    EXPECT_EQ(pembrix_stream_convert_partial(&zeroed, "ab", 2, &used, room, 8),
              failed);
    // Nothing to read, or no room to write: the buffer may be null.
    EXPECT_EQ(pembrix_stream_convert_partial(&s, nullptr, 0, &used, room, 8),
              0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(pembrix_stream_convert_partial(&s, "ab", 2, &used, nullptr, 0),
              0u);
    EXPECT_EQ(used, 0u);
    // The LF comes through as a byte of its own, so none of the refused or empty calls before left
    // the stream expecting the second half of a CR LF.
    EXPECT_EQ(pembrix_stream_convert_partial(&s, "a\n", 2, &used, room, 8), 2u);
    EXPECT_EQ(used, 2u);
}

TEST_P(Stream, GrowingModesRefuseOutputOnTheirInput)
{
    const auto failed = static_cast<std::size_t>(-1);
    for (int mode : all_modes) {
        const bool grows = mode == PEMBRIX_AMI2DOS || mode == PEMBRIX_MAC2DOS;
        // Filled again for each mode, with 3 spare bytes behind the 5 of input, as the partial
        // call is given a room of 8.
        char buf[8] = "a\nb\rc";
        pembrix_stream s;
        ASSERT_EQ(pembrix_stream_init(&s, mode), 0);
        errno = 0;
        EXPECT_EQ(pembrix_stream_convert(&s, buf, 5, buf) == failed, grows)
            << pembrix_mode_name(mode);
        // For the other modes this also checks that a successful call leaves errno alone.
        EXPECT_EQ(errno, grows ? EINVAL : 0) << pembrix_mode_name(mode);
        errno = 0;
        std::size_t used = 0;
        EXPECT_EQ(pembrix_stream_convert_partial(&s, buf, 5, &used, buf, 8) ==
                      failed,
                  grows)
            << pembrix_mode_name(mode);
        EXPECT_EQ(errno, grows ? EINVAL : 0) << pembrix_mode_name(mode);
        errno = 0;
        EXPECT_EQ(pembrix_convert(mode, buf, 5, buf) == failed, grows);
        // Nothing to convert is no overlap.
        EXPECT_EQ(pembrix_stream_convert(&s, buf, 0, buf), 0u);
    }
}

TEST(Api, KernelsByNameAndPosition)
{
    const std::vector<std::string> names = pembrix::check::runnable_kernels();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "scalar");
    // A fresh process converts with the fastest.
    EXPECT_EQ(pembrix_kernel(), names.back());
    EXPECT_EQ(pembrix_kernel_at(-1), nullptr);
    EXPECT_EQ(pembrix_kernel_at(static_cast<int>(names.size())), nullptr);
    const std::string known[] = {"scalar", "sse",  "avx2",
                                 "avx512", "neon", "simd128"};
    for (const std::string &name : names) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
        EXPECT_NE(std::find(std::begin(known), std::end(known), name),
                  std::end(known))
            << name;
        ASSERT_EQ(pembrix_use_kernel(name.c_str()), 0) << name;
        EXPECT_EQ(pembrix_kernel(), name);
        // In every thread.
        std::string seen;
        // The choice belongs to the process and not to the calling thread. join() comes before
        // seen is read, so the two threads do not touch it at once.
        std::thread([&] { seen = pembrix_kernel(); }).join();
        EXPECT_EQ(seen, name);
    }
    ASSERT_EQ(pembrix_use_kernel(nullptr), 0);
    EXPECT_EQ(pembrix_kernel(), names.back());

    // Built for this architecture or not, and run by this CPU or not.
    struct refusal {
        const char *name;
        int error; // 0 where this CPU may run it
    };
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // EINVAL is for names this build does not know, ENOTSUP for kernels it has but the CPU cannot
    // run. Names must match exactly: other case, a prefix or a trailing space is refused.
    const refusal cases[] = {
        {"sse", 0},      {"avx2", 0},  {"avx512", 0},   {"neon", EINVAL},
        {"SSE", EINVAL}, {"", EINVAL}, {"avx", EINVAL}, {"scalar ", EINVAL}};
#else
    const refusal cases[] = {
        {"sse", EINVAL}, {"avx2", EINVAL}, {"SCALAR", EINVAL}, {"", EINVAL}};
#endif
    for (const refusal &c : cases) {
        const bool runs =
            std::find(names.begin(), names.end(), c.name) != names.end();
        // On a CPU without AVX-512, "avx512" is absent from names, so want is ENOTSUP; where the
        // CPU has it, want is 0 and the call must succeed.
        const int want = c.error ? c.error : runs ? 0 : ENOTSUP;
        errno = 0;
        EXPECT_EQ(pembrix_use_kernel(c.name), want ? -1 : 0) << c.name;
        EXPECT_EQ(errno, want) << '"' << c.name << '"';
        // A refused name must leave the selection as it was, here the default.
        EXPECT_EQ(pembrix_kernel(), want ? names.back() : c.name);
        pembrix_use_kernel(nullptr);
    }
}

TEST(Api, VersionNumberForPreprocessorTests)
{
#if PEMBRIX_VERSION_NUMBER != 102 || PEMBRIX_VERSION_NUMBER < 100
#error "PEMBRIX_VERSION_NUMBER is not 102"
#endif
    // The condition above needs a macro the preprocessor can evaluate; this ties its value to what
    // the library reports: 1 * 100 + 2 = 102.
    EXPECT_EQ(PEMBRIX_VERSION_NUMBER,
              pembrix_version_major() * 100 + pembrix_version_minor());
}

TEST_P(Stream, ThreadsConvertAtOnceAlike)
{
    const bytes in = sample(100000, 5);
    std::vector<bytes> want;
    for (int mode : all_modes)
        want.push_back(
            pembrix::check::reference(static_cast<std::int16_t>(mode), in));
    // Given its full size before the first thread starts, so each thread writes its own element
    // and the vector does not move meanwhile.
    std::vector<bytes> got(12);
    std::vector<std::thread> threads;
    // Twelve threads run each mode twice with different pieces, for instance threads 0 and 6 with
    // 777 and 783 bytes. t is captured by value because the loop goes on changing it while the
    // threads run.
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back(
            [&, t] { got[t] = in_pieces(all_modes[t % 6], in, {777 + t}); });
    for (std::thread &t : threads)
        t.join();
    // EXPECT_TRUE on the comparison keeps a failure from printing two texts of about 100000 bytes.
    for (std::size_t t = 0; t < got.size(); ++t)
        EXPECT_TRUE(got[t] == want[t % 6]) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Kernels, Stream,
                         testing::ValuesIn(pembrix::check::runnable_kernels()),
                         pembrix::check::kernel_name);

} // namespace
