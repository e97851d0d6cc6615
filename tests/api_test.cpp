// The C interface as a caller sees it, through the installed header.
#include <pembrix/pembrix.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "convtab.h"
#include "reference.h"

namespace {

using bytes = std::string;

// Exercises the C interface with seeded random input and with small cases written out by hand. The
// random text is converted whole by one_call and in cuts by in_pieces, which keeps one stream
// across them, and the results must agree with each other and with the reference converter. The
// remaining tests fix exact answers for split line ends, capacities, names, tables, the version
// and refused arguments. Last, threads that each own a stream convert the same input at once.
constexpr int all_modes[] = {PEMBRIX_DOS2AMI, PEMBRIX_AMI2DOS, PEMBRIX_DOS2MAC,
                             PEMBRIX_MAC2DOS, PEMBRIX_AMI2MAC, PEMBRIX_MAC2AMI};

// Line ends in every arrangement, among bytes of both halves.
bytes sample(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    // A char array without a terminator, so sizeof gives 6 and serves as the modulus below.
    const char some[] = {'\r', '\n', 'a', '\x81', '\xE9', '\x8E'};
    bytes s(n, '\0');
    // About one byte in twelve comes out as CR and as many as LF, so 5000 bytes hold some 36 CR LF
    // pairs besides the lone ones.
    for (char &c : s)
        c = gen() % 2 ? some[gen() % sizeof some]
                      : static_cast<char>(gen() % 256);
    return s;
}

bytes one_call(int mode, const bytes &in)
{
    // Exactly the stated capacity, with no slack; n then cuts off whatever the conversion left
    // unused.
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
    // The last size repeats once the list runs out, so it must not be zero, or pos would stop
    // short of the end for ever. Sizes {3, 0, 1} cut five bytes into 3, 0, 1 and 1.
    for (std::size_t i = 0; pos < in.size(); ++i) {
        const std::size_t n =
            std::min(sizes[std::min(i, sizes.size() - 1)], in.size() - pos);
        const std::vector<unsigned char> piece(in.begin() + pos,
                                               in.begin() + pos + n);
        // The added !n gives an empty piece one byte of room, since data() of an empty vector may
        // be null.
        std::vector<unsigned char> room(pembrix_max_output(mode, n) + !n);
        const std::size_t got =
            pembrix_stream_convert(&s, piece.data(), n, room.data());
        EXPECT_LE(got, pembrix_max_output(mode, n));
        out.append(reinterpret_cast<const char *>(room.data()), got);
        pos += n;
    }
    return out;
}

TEST(Api, OneCallMatchesByteAtATimeReference)
{
    const bytes in = sample(5000, 1);
    // Pieces compared with a whole call would agree even if both were wrong in the same way; the
    // reference catches that.
    for (int mode : all_modes)
        EXPECT_EQ(one_call(mode, in), pembrix::check::reference(
                                          static_cast<std::int16_t>(mode), in))
            << pembrix_mode_name(mode);
}

TEST(Api, PiecesOfEverySizeGiveTheSameBytesAsOneCall)
{
    const bytes in = sample(300, 2);
    for (int mode : all_modes) {
        const bytes whole = one_call(mode, in);
        // Size 1 parts every CR from its LF, and the last size is the whole input in one piece.
        for (std::size_t size = 1; size <= in.size(); ++size)
            ASSERT_EQ(in_pieces(mode, in, {size}), whole)
                << pembrix_mode_name(mode) << ", pieces of " << size;
        // Uneven pieces, empty ones among them.
        std::mt19937 gen(3);
        // The generator is seeded once per mode, so each mode meets the same 50 cuttings, while
        // the rounds differ from one another.
        for (int round = 0; round < 50; ++round) {
            std::vector<std::size_t> sizes(in.size());
            for (std::size_t &n : sizes)
                n = gen() % 5;
            // Sizes of 0 to 4 usually add up to more than the input, but need not; this last 1
            // lets in_pieces finish in any case.
            sizes.push_back(1);
            ASSERT_EQ(in_pieces(mode, in, sizes), whole)
                << pembrix_mode_name(mode) << ", round " << round;
        }
    }
}

TEST(Api, CrLfSplitAcrossPiecesIsOneLineEnd)
{
    struct split {
        int mode;
        std::vector<bytes> pieces;
        bytes want;
    };
    // In the fourth case each CR yields a line end, the first LF completes the second CR and
    // yields nothing, and the last LF stands alone: three in all. The modes that do not start from
    // DOS join nothing, so mac2dos expands the CR and leaves the LF bare.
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
            // Pieces hold at most two bytes, which grow to four at most.
            char room[16];
            const std::size_t n =
                pembrix_stream_convert(&s, p.data(), p.size(), room);
            // Stops the test here, because append would otherwise take the error value as a
            // length.
            ASSERT_NE(n, static_cast<std::size_t>(-1));
            out.append(room, n);
        }
        EXPECT_EQ(out, c.want) << pembrix_mode_name(c.mode);
    }
}

TEST(Api, SettingUpAgainForgetsTheCr)
{
    pembrix_stream s;
    char room[4];
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    // The CR is written at once as a line end, and only the stream remembers that an LF may belong
    // to it.
    ASSERT_EQ(pembrix_stream_convert(&s, "\r", 1, room), 1u);
    // Without this second set-up the LF below would count as the rest of a CR LF, and the call
    // would return 0.
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_DOS2AMI), 0);
    ASSERT_EQ(pembrix_stream_convert(&s, "\n", 1, room), 1u);
    EXPECT_EQ(room[0], '\n');
}

TEST(Api, OutputCapacity)
{
    for (int mode : all_modes) {
        const bool grows = mode == PEMBRIX_AMI2DOS || mode == PEMBRIX_MAC2DOS;
        EXPECT_EQ(pembrix_max_output(mode, 0), 0u);
        EXPECT_EQ(pembrix_max_output(mode, 1000), grows ? 2000u : 1000u);
        // The smallest n whose double does not fit in size_t: the growing modes must answer
        // SIZE_MAX instead of wrapping to 0.
        EXPECT_EQ(pembrix_max_output(mode, SIZE_MAX / 2 + 1),
                  grows ? SIZE_MAX : SIZE_MAX / 2 + 1);
    }
    EXPECT_EQ(pembrix_max_output(-1, 10), 0u);
    EXPECT_EQ(pembrix_max_output(PEMBRIX_MODE_COUNT, 10), 0u);
    // Line ends alone fill what is stated, to the byte.
    EXPECT_EQ(one_call(PEMBRIX_AMI2DOS, bytes(1000, '\n')).size(), 2000u);
    EXPECT_EQ(one_call(PEMBRIX_MAC2DOS, bytes(1000, '\r')).size(), 2000u);
}

TEST(Api, ConvertsInPlaceWhereTheOutputCannotGrow)
{
    const bytes in = sample(1000, 4);
    for (int mode :
         {PEMBRIX_DOS2AMI, PEMBRIX_DOS2MAC, PEMBRIX_AMI2MAC, PEMBRIX_MAC2AMI}) {
        bytes buf = in;
        const std::size_t n =
            pembrix_convert(mode, buf.data(), buf.size(), buf.data());
        // Where LFs were dropped, n is less than the buffer's size and old bytes remain behind it,
        // so only the first n are compared.
        EXPECT_EQ(buf.substr(0, n), one_call(mode, in))
            << pembrix_mode_name(mode);
    }
}

TEST(Api, ModeByNameFoldsCaseAndTakesWholeNamesOnly)
{
    // The near misses target shortcuts in folding: setting bit 0x20 would turn 0x12 into '2', and
    // ignoring the top bit would turn 0xC9 into 'I'. The literals with a hex escape before "ami"
    // are split because the escape would otherwise take the 'a' as another digit.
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
        const auto &row = pembrix::convtab[static_cast<std::size_t>(mode)];
        EXPECT_EQ(std::memcmp(t, row.data(), 256), 0)
            << pembrix_mode_name(mode);
    }
    // A few entries known by heart: u with diaeresis, and the line ends.
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2AMI)[0x81], 0xFC);
    EXPECT_EQ(pembrix_table(PEMBRIX_AMI2DOS)[0xFC], 0x81);
    EXPECT_EQ(pembrix_table(PEMBRIX_DOS2MAC)[0x81], 0x9F);
    // The table alone does not tell what becomes of line ends: here CR maps to itself, yet
    // converting "A\r" then "B\n" in this mode is expected to give LF for the CR.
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
    std::snprintf(spelled, sizeof spelled, "%d.%02d", pembrix_version_major(),
                  pembrix_version_minor());
    EXPECT_STREQ(pembrix_version(), spelled);
    // Spelled out on purpose as a literal, so a new version number has to be entered here too.
    EXPECT_STREQ(pembrix_version(), "1.01");
}

TEST(Api, RefusesBadArguments)
{
    const auto failed = static_cast<std::size_t>(-1);
    char room[8];
    pembrix_stream s;
    for (int mode : {-1, PEMBRIX_MODE_COUNT, 1000}) {
        // Cleared before the call, since an EINVAL left by an earlier refusal would otherwise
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
    // Mode 0 is dos2ami, a valid mode, so the refusal rests on the missing mark in state_ alone.
    std::memset(&zeroed, 0, sizeof zeroed);
    errno = 0;
    EXPECT_EQ(pembrix_stream_convert(&zeroed, "ab", 2, room), failed);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(pembrix_stream_init(&s, PEMBRIX_AMI2DOS), 0);
    // The copy keeps a valid state_, so here only the mode can cause the refusal.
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
    // A zero length is answered before the buffers are looked at, though after the stream itself
    // is checked.
    EXPECT_EQ(pembrix_stream_convert(&s, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(pembrix_convert(PEMBRIX_DOS2AMI, nullptr, 0, nullptr), 0u);
    // The stream still works after the refusals.
    EXPECT_EQ(pembrix_stream_convert(&s, "a\n", 2, room), 3u);
}

TEST(Api, ThreadsConvertAtOnceAlike)
{
    const bytes in = sample(100000, 5);
    std::vector<bytes> want;
    for (int mode : all_modes)
        want.push_back(
            pembrix::check::reference(static_cast<std::int16_t>(mode), in));
    // Sized before any thread starts, so each one assigns its own element and the vector never
    // moves; no lock is needed.
    std::vector<bytes> got(12);
    std::vector<std::thread> threads;
    // Twelve threads give two to each mode, with pieces of 777 to 788 bytes; t is captured by
    // value because the loop goes on changing it.
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back(
            [&, t] { got[t] = in_pieces(all_modes[t % 6], in, {777 + t}); });
    for (std::thread &t : threads)
        t.join();
    // Read only after every join. Comparing inside EXPECT_TRUE keeps a failure from printing two
    // strings of some 100000 bytes.
    for (std::size_t t = 0; t < got.size(); ++t)
        EXPECT_TRUE(got[t] == want[t % 6]) << "thread " << t;
}

} // namespace
