// The program as a user runs it: the fixture that starts it with arguments,
// standard streams and faults, and what the tests of it share.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "scratch.h"
#include "writer.h"

namespace cli {

namespace fs = std::filesystem;
using pembrix::chunk;
using pembrix::chunk_size;
constexpr std::size_t block = pembrix::block_writer::block_size;
using pembrix::grown_size;

using bytes = std::string;

extern const bytes banner;
extern const bytes usage;

bytes slurp(const fs::path &p);
void spit(const fs::path &p, const bytes &data);

// Compares outputs too long to print: the lengths and the first difference.
testing::AssertionResult same(const bytes &got, const bytes &want);

// A Windows program (PEMBRIX_TEST_EXE naming a .exe, run under wine) may end
// its messages with CR LF, the platform's line end; its data streams carry raw
// bytes as everywhere else.
bool windows_program();

bytes lf_line_ends(bytes text);

struct result {
    int status;
    bytes out, err;
    bytes faults; // what the fault library logged: the faults that struck
};

struct invocation {
    std::vector<std::string> args = {};
    bytes input = {};            // standard input, unless stdin_path is set
    std::string stdin_path = {}; // e.g. a directory
    int stdin_flags = O_RDONLY;
    std::string stdout_path = {}; // e.g. /dev/full; captured when empty
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string stderr_path = {}; // e.g. a loop device; captured when empty
    int stderr_flags = O_WRONLY | O_APPEND;
    std::vector<int> closed = {};         // descriptors closed before the start
    std::vector<std::string> faults = {}; // FAULT_ settings, see faults.c
    std::vector<std::string> as = {};     // starts it as another user
};

// Why the fault library cannot be preloaded into the program, or nullptr.
const char *no_fault_library();

#define NEEDS_FAULT_LIBRARY()                                                  \
    do {                                                                       \
        if (const char *why = no_fault_library())                              \
            GTEST_SKIP() << "no fault injection: " << why;                     \
    } while (0)

// Named, not file-local: the tests of one suite must share one fixture class.
class Cli : public ScratchTest {
  protected:
    fs::path at(const std::string &name) const { return dir / name; }

    result run(const invocation &inv);
};

bytes repeat(const bytes &s, std::size_t times);

// 50000 bytes of AMIGA text, three full reads and a short one, and its DOS
// form: easy to write down, and any prefix of it is easy to check.
extern const bytes lines;
extern const bytes dos_lines;

// Writes data to fd, over and over for ever or just once, until the reader
// goes away.
void feed(int fd, const bytes &data, bool forever, std::size_t piece);

// Reads from fd until it ends or limit bytes have come.
bytes drain(int fd, std::size_t limit = bytes::npos);

// A program between two pipes: the test feeds one and drains the other.
struct piped {
    int to = -1, from = -1; // our ends
    pid_t pid = -1;

    // env is added to the program's environment.
    piped(const std::vector<std::string> &args, int err, bool ignore_sigpipe,
          bool nonblocking, const std::vector<std::string> &env = {});
};

// Feeds lines to p late and in small pieces, so that the program finds its
// input empty now and then and at its first read, and returns all it wrote.
bytes feed_late_and_drain(piped &p);

} // namespace cli
