// Bulk byte work on whole chunks, one implementation per instruction set.
// The scalar kernel is the reference that every other one must match byte
// for byte; the converter picks the fastest the CPU can run, once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "common/convtab.h"

namespace pembrix {

namespace utf8 {
struct decode_table;
} // namespace utf8

namespace guess {
struct scanner;
struct tally;
// The counter of every kernel that has none of its own (src/guess/).
void count_portable(const std::uint8_t *p, std::size_t n, scanner &sc,
                    tally &t);
} // namespace guess

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PEMBRIX_X86_KERNELS 1

// What an x86-64 CPU tells of itself through CPUID, as far as the kernels
// care, and which vector registers the operating system saves (XCR0, read
// with XGETBV where OSXSAVE says it may be). As a kernel's needs: every flag
// set there, and the register state of xcr0 saved by the operating system.
struct x86_features {
    bool ssse3 = false, sse4_1 = false, popcnt = false, avx = false;
    bool osxsave = false;
    bool avx2 = false, bmi1 = false, bmi2 = false;
    bool avx512f = false, avx512bw = false, avx512vbmi = false,
         avx512vbmi2 = false;
    std::uint64_t xcr0 = 0;
};

// XCR0 bits: SSE and AVX (YMM) state; AVX-512 opmask, ZMM0-15 upper halves,
// ZMM16-31.
inline constexpr std::uint64_t xcr0_ymm = 0x6, xcr0_zmm = 0xE0;

// An instruction set of a target("...") list: the flag it sets, the register
// state it uses, and the one the compiler enables with it (GCC's rules), so
// that code built for the list may use that one too.
struct x86_isa {
    std::string_view name;
    bool x86_features::*flag;
    std::uint64_t xcr0;
    std::string_view with;
};

inline constexpr x86_isa x86_isas[] = {
    {"ssse3", &x86_features::ssse3, 0, ""},
    {"sse4.1", &x86_features::sse4_1, 0, "ssse3"},
    {"popcnt", &x86_features::popcnt, 0, ""},
    // Through SSE4.2, which brings POPCNT in GCC.
    {"avx", &x86_features::avx, xcr0_ymm, "sse4.1,popcnt"},
    {"avx2", &x86_features::avx2, 0, "avx"},
    {"bmi", &x86_features::bmi1, 0, ""},
    {"bmi2", &x86_features::bmi2, 0, ""},
    {"avx512f", &x86_features::avx512f, xcr0_zmm, "avx2"},
    {"avx512bw", &x86_features::avx512bw, 0, "avx512f"},
    {"avx512vbmi", &x86_features::avx512vbmi, 0, "avx512bw"},
    {"avx512vbmi2", &x86_features::avx512vbmi2, 0, "avx512f"},
};

// Not defined: a call makes x86_needs fail to compile.
void x86_isa_not_listed();

// What a CPU must have to run code built for target(isa), a comma-separated
// list: each kernel states its instruction sets once, and both its code and
// the check of the CPU come from that. A name not in x86_isas does not
// compile.
consteval x86_features x86_needs(std::string_view isa)
{
    x86_features f;
    while (!isa.empty()) {
        const std::size_t comma = isa.find(',');
        const std::string_view name = isa.substr(0, comma);
        isa = comma == isa.npos ? "" : isa.substr(comma + 1);
        // An index, not a pointer: UBSan's checks make comparing a pointer
        // into x86_isas with null no constant expression for GCC.
        std::size_t known = std::size(x86_isas);
        for (std::size_t i = 0; i < std::size(x86_isas); ++i)
            if (x86_isas[i].name == name)
                known = i;
        if (known == std::size(x86_isas)) {
            x86_isa_not_listed();
            return f;
        }
        const x86_isa &s = x86_isas[known];
        f.*s.flag = true;
        f.xcr0 |= s.xcr0;
        const x86_features with = x86_needs(s.with);
        for (const x86_isa &w : x86_isas)
            f.*w.flag = f.*w.flag || with.*w.flag;
        f.xcr0 |= with.xcr0;
    }
    // Register state is asked of the operating system through XGETBV.
    f.osxsave = f.xcr0 != 0;
    return f;
}

using cpu_features = x86_features;
#else
// The kernels built for the other architectures run on each of its CPUs.
struct cpu_features {};
#endif

// What the bytes of a set become in UTF-8, for a kernel that converts
// whole blocks into UTF-8: each byte's first, second and third byte (0 where
// its UTF-8 is shorter), line ends already in `first`, where every other
// byte below 0x80 is itself; the same as one word, first byte lowest, with
// the length in the top byte; max_len, 2 or 3, the longest; and whether an
// LF after a CR is dropped (dos2utf).
struct utf8_encoder {
    convrow first, second, third;
    std::array<std::uint32_t, 256> packed;
    unsigned max_len;
    bool drop_lf_after_cr;
};

// For a kernel that converts whole blocks from UTF-8: what each character
// of U+0080-U+017F (leads C2 to C5) becomes, entry c - 0x80, where that is
// one byte, and 0 where it is more, or a line end. A byte above 0x7F is the
// character itself, one below a look-alike (or ?). The whole table, for
// the characters between; and what LF becomes.
struct utf8_decoder {
    convrow pairs;
    const utf8::decode_table *table;
    enum line_end : std::uint8_t { lf, cr, cr_lf } eol;
};

// How far a kernel's call got: bytes read, and written; from UTF-8, the
// characters replaced by a look-alike on the way, and the offset from in of
// the first.
struct encoded {
    std::size_t read = 0, written = 0;
    std::size_t replaced = 0, first_replaced = 0;
};

struct kernel {
    const char *name;

    // What a CPU must have to run this kernel.
    cpu_features needs;

    // out[i] = row[in[i]] for i < n, for any n. out may equal in, lie before
    // it, or not overlap it at all.
    void (*translate)(const convrow &row, const std::uint8_t *in,
                      std::uint8_t *out, std::size_t n);

    // As translate, but drops every LF that follows a CR of the input;
    // after_cr says the previous call ended in a CR and is updated for the
    // next one. Returns the bytes written. out may equal in, lie before it,
    // or not overlap it at all.
    std::size_t (*drop_lf_after_cr)(const convrow &row, const std::uint8_t *in,
                                    std::uint8_t *out, std::size_t n,
                                    bool &after_cr);

    // As translate, but writes a CR before every input byte equal to mark,
    // which the row must turn into LF: each becomes CR LF, and the vector
    // kernels store that pair without looking the mark up. Returns the
    // bytes written; out has room for 2 * n and is not in.
    std::size_t (*insert_cr_before)(const convrow &row, std::uint8_t mark,
                                    const std::uint8_t *in, std::uint8_t *out,
                                    std::size_t n);

    // How many of the n bytes at in come before the first that is above
    // 0x7F or equal to stop: the ASCII run that the modes to and from UTF-8
    // hand to the three operations above, or copy.
    std::size_t (*ascii_prefix)(const std::uint8_t *in, std::size_t n,
                                std::uint8_t stop);

    // Converts whole blocks of the n bytes at in into UTF-8, as e says,
    // while the output of the next block surely fits in max_len times the
    // input, and returns how far it got; the caller does the rest. A
    // kernel without such blocks converts nothing. after_cr as in
    // drop_lf_after_cr. out lies apart from in.
    encoded (*encode_utf8)(const utf8_encoder &e, const std::uint8_t *in,
                           std::uint8_t *out, std::size_t n, bool &after_cr);

    // Converts the n bytes at in from UTF-8, as d says, a block at a time,
    // up to the first that is ill-formed, or a CR or a character that ends
    // less than a block before the end; returns how far it got, which may
    // be nothing, and the characters it replaced. The stream is at a
    // character's start, with no CR before it, and past a BOM. out has
    // room for twice the input, and one byte more.
    encoded (*decode_utf8)(const utf8_decoder &d, const std::uint8_t *in,
                           std::uint8_t *out, std::size_t n);
    // Counts the n bytes at p for the guess (src/guess/count.h), n > 0.
    void (*guess_count)(const std::uint8_t *p, std::size_t n,
                        guess::scanner &sc, guess::tally &t);
};

extern const kernel scalar_kernel;
#ifdef PEMBRIX_X86_KERNELS
extern const kernel sse_kernel, avx2_kernel, avx512_kernel;
#endif
#if defined(__aarch64__)
extern const kernel neon_kernel;
#endif
#if defined(__wasm_simd128__)
extern const kernel simd128_kernel;
#endif

// Every kernel built for this architecture, the scalar one first, then the
// others slowest to fastest.
// clang-format off
inline constexpr std::array built_kernels = {
    &scalar_kernel,
#ifdef PEMBRIX_X86_KERNELS
    &sse_kernel, &avx2_kernel, &avx512_kernel,
#endif
#if defined(__aarch64__)
    &neon_kernel,
#endif
#if defined(__wasm_simd128__)
    &simd128_kernel,
#endif
};
// clang-format on

// Some of built_kernels, in their order: never more than there are.
class kernel_list {
  public:
    // Those that keep(k) is true for.
    template <class Keep> explicit kernel_list(Keep keep)
    {
        for (const kernel *k : built_kernels)
            if (keep(*k))
                all_[count_++] = *k;
    }
    std::span<const kernel> view() const { return {all_.data(), count_}; }

  private:
    std::array<kernel, built_kernels.size()> all_{};
    std::size_t count_ = 0;
};

#ifdef PEMBRIX_X86_KERNELS
// This CPU's, by CPUID and XGETBV.
x86_features read_x86_features();

// Whether a CPU with features f has all that needs asks for.
bool x86_can_run(const x86_features &f, const x86_features &needs);

// The kernels a CPU with these features can run. A pure function, so that a
// table of CPUs tests it.
kernel_list x86_kernels(const x86_features &f);
#endif

// The scalar kernel first, then every other one this CPU can run, slowest to
// fastest.
std::span<const kernel> kernels();

// Every kernel built for this architecture, in the same order, whether this
// CPU runs it or not.
std::span<const kernel> compiled_kernels();

// The fastest of kernels(), chosen on first use.
const kernel &best_kernel();

// The kernel that every conversion uses: best_kernel(), unless use_kernel
// named another. One atomic pointer, which the library sets as it loads.
const kernel &active_kernel();
void use_kernel(const kernel &k);

} // namespace pembrix
