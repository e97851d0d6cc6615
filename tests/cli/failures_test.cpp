// Failures the system reports, faults injected into the program's calls, and
// a reader that goes away.
#include "cli.h"

#include <chrono>
#include <csignal>
#include <iostream>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "shown.h"

namespace {
using namespace cli;

TEST_F(Cli, FailuresAreReportedWithTheSystemsText)
{
    const fs::path in = at("in");
    spit(in, "text\n");
    fs::create_directory(at("dir"));
    const std::string missing = at("missing").string(),
                      nodir = at("no/out").string(), dirname = at("dir"),
                      pattern = at("*").string(),
                      through_file = in.string() + "/out",
                      too_long = at(std::string(300, 'n')).string();
    struct fail_case {
        invocation inv;
        bytes err;
        bytes windows_err = {};          // when a Windows program differs
        const char *not_on_windows = {}; // why the case cannot apply there
    };
    const fail_case cases[] = {
        {{.args = {"/dos2ami", missing, at("out").string()}},
         "pembrix: error: Can't open input file '" + missing +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", dirname, at("out").string()}},
         "pembrix: error: Can't open input file '" + dirname +
             "': Is a directory\n"},
        // The name is taken as given, never expanded into the files it
        // matches.
        {{.args = {"/dos2ami", pattern, at("out").string()}},
         "pembrix: error: Can't open input file '" + pattern +
             "': No such file or directory\n",
         "pembrix: error: Can't open input file '" + pattern +
             "': Invalid argument\n"},
        {{.args = {"/dos2ami", too_long, at("out").string()}},
         "pembrix: error: Can't open input file '" + too_long +
             "': File name too long\n",
         "pembrix: error: Can't open input file '" + too_long +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), nodir}},
         "pembrix: error: Can't open output file '" + nodir +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), through_file}},
         "pembrix: error: Can't open output file '" + through_file +
             "': Not a directory\n",
         "pembrix: error: Can't open output file '" + through_file +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), too_long}},
         "pembrix: error: Can't open output file '" + too_long +
             "': File name too long\n",
         "pembrix: error: Can't open output file '" + too_long +
             "': No such file or directory\n"},
        {{.args = {"/dos2ami", in.string(), dirname}},
         "pembrix: error: Can't open output file '" + dirname +
             "': Is a directory\n"},
        {{.args = {"/dos2ami", in.string(), "/dev/full"}},
         "pembrix: error: Can't write output file '/dev/full': No space left "
         "on device\n"},
        {{.args = {"/ami2dos"}, .input = "text", .stdout_path = "/dev/full"},
         "pembrix: error: Can't write standard output: No space left on "
         "device\n"},
        {{.args = {"/ami2dos"}, .input = "text", .closed = {1}},
         "pembrix: error: Can't write standard output: Bad file descriptor\n"},
        {{.args = {"/ami2dos"}, .closed = {1}},
         "pembrix: error: Can't write standard output: Bad file descriptor\n",
         {},
         "a Windows program finds a missing standard output only by writing "
         "to it; closing it succeeds"},
        // Under wine a directory given as standard input fails to read as a
        // file would.
        {{.args = {"/dos2ami"}, .stdin_path = dirname},
         "pembrix: error: Can't read standard input: Is a directory\n",
         "pembrix: error: Can't read standard input: Invalid argument\n"},
        {{.args = {"/dos2ami"}, .closed = {0}},
         "pembrix: error: Can't read standard input: Bad file descriptor\n",
         "pembrix: error: Can't read standard input: Invalid argument\n"},
    };
    const bool windows = windows_program();
    for (const auto &c : cases) {
        if (windows && c.not_on_windows) {
            std::cout << "Not on Windows: " << c.not_on_windows << '\n';
            continue;
        }
        const bytes &err =
            windows && !c.windows_err.empty() ? c.windows_err : c.err;
        const result r = run(c.inv);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.err, banner + err);
    }
    EXPECT_FALSE(fs::exists(at("out"))); // not created when input fails
    EXPECT_EQ(slurp(in), "text\n");
    EXPECT_TRUE(fs::is_directory(at("dir")));
}

// What 40000 bytes of lines become.
constexpr std::size_t first_40000_out = 40000 / 5 * 6;

bytes alloc_message(std::size_t bytes)
{
    return "pembrix: error: Can't alloc " + std::to_string(bytes) +
           " bytes of memory\n";
}
const bytes alloc_input = alloc_message(pembrix::read_size);
const bytes alloc_output = alloc_message(pembrix::block_writer::buffer_size);

TEST_F(Cli, InjectedIoFailuresStopWithTheSystemsText)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    const std::string i = in.string(), o = out.string();
    const std::vector<std::string> named = {"/ami2dos", i, o},
                                   streams = {"/ami2dos"};
    const bytes read_in = "pembrix: error: Can't read input file '" + i +
                          "': Input/output error\n",
                read_std =
                    "pembrix: error: Can't read standard input: Input/output "
                    "error\n",
                write_out = "pembrix: error: Can't write output file '" + o +
                            "': Input/output error\n",
                write_std = "pembrix: error: Can't write standard output: "
                            "Input/output error\n";
    struct io_case {
        std::vector<std::string> args;
        std::string fault;
        bytes err;
        std::size_t written; // the output is this much of dos_lines
    };
    const io_case cases[] = {
        {named, "FAULT_READ_AFTER=0", read_in, 0},
        {named, "FAULT_READ_AFTER=40000", read_in, first_40000_out},
        {streams, "FAULT_READ_AFTER=40000", read_std, first_40000_out},
        {named, "FAULT_WRITE_AFTER=0", write_out, 0},
        {named, "FAULT_WRITE_AFTER=20000", write_out, 20000},
        {streams, "FAULT_WRITE_AFTER=20000", write_std, 20000},
        {named, "FAULT_CLOSE=1", write_out, dos_lines.size()},
        {streams, "FAULT_CLOSE=1", write_std, dos_lines.size()},
    };
    for (const auto &c : cases) {
        fs::remove(out);
        const bool to_file = c.args.size() > 1;
        const result r = run({.args = c.args,
                              .input = to_file ? "" : lines,
                              .faults = {c.fault}});
        EXPECT_NE(r.faults, "") << c.fault << ": the fault did not strike";
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.err, banner + c.err) << c.fault;
        EXPECT_TRUE(
            same(to_file ? slurp(out) : r.out, dos_lines.substr(0, c.written)))
            << c.fault;
        EXPECT_TRUE(same(slurp(in), lines)) << c.fault;
    }
}

// ulimit -f: the write that would pass the limit fails with "File too
// large", as on a full disk, rather than SIGXFSZ ending the program.
TEST_F(Cli, AFileSizeLimitIsReportedAndKeepsWhatFitted)
{
    if (windows_program())
        GTEST_SKIP() << "file size limits are POSIX ones";
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    const std::size_t limit = 20000;
    const std::vector<std::string> limited = {
        "prlimit", "--fsize=" + std::to_string(limit), "--"};
    if (system("prlimit --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no prlimit to set the limit with";
    const result named =
        run({.args = {"/ami2dos", in.string(), out.string()}, .as = limited});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, banner + "pembrix: error: Can't write output file '" +
                             out.string() + "': File too large\n");
    EXPECT_TRUE(same(slurp(out), dos_lines.substr(0, limit)));
    const result streams =
        run({.args = {"/ami2dos"}, .input = lines, .as = limited});
    EXPECT_EQ(streams.status, 1);
    EXPECT_EQ(streams.err, banner + "pembrix: error: Can't write standard "
                                    "output: File too large\n");
    EXPECT_TRUE(same(streams.out, dos_lines.substr(0, limit)));
}

// A read that fails while converted output is held: that output is written
// first, so when the output is full, that is the failure told.
TEST_F(Cli, AReadFailureWritesWhatIsHeldFirst)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in");
    spit(in, lines);
    const result named = run({.args = {"/ami2dos", in.string(), "/dev/full"},
                              .faults = {"FAULT_READ_AFTER=40000"}});
    EXPECT_NE(named.faults, "");
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, banner + "pembrix: error: Can't write output file "
                                  "'/dev/full': No space left on device\n");
    const result piped = run({.args = {"/ami2dos"},
                              .input = lines,
                              .stdout_path = "/dev/full",
                              .faults = {"FAULT_READ_AFTER=40000"}});
    EXPECT_NE(piped.faults, "");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, banner + "pembrix: error: Can't write standard "
                                  "output: No space left on device\n");
}

// The old text must not survive under the new: a file that cannot be
// emptied is not written at all.
TEST_F(Cli, AnOutputThatCannotBeEmptiedIsLeftAsItIs)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, "new\n");
    spit(out, "old contents, longer than the new\n");
    const result r = run({.args = {"/ami2dos", in.string(), out.string()},
                          .faults = {"FAULT_TRUNCATE=1"}});
    EXPECT_NE(r.faults, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "pembrix: error: Can't open output file '" +
                         out.string() + "': Input/output error\n");
    EXPECT_EQ(slurp(out), "old contents, longer than the new\n");
}

TEST_F(Cli, ShortAndInterruptedTransfersLoseNothing)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    // A single byte a call is progress too.
    for (const std::vector<std::string> &faults :
         {std::vector<std::string>{"FAULT_SHORT=7", "FAULT_EINTR=1"},
          {"FAULT_SHORT=1"}}) {
        const result named =
            run({.args = {"/ami2dos", in.string(), out.string()},
                 .faults = faults});
        EXPECT_EQ(named.status, 0) << faults[0];
        EXPECT_EQ(named.err, banner) << faults[0];
        EXPECT_TRUE(same(slurp(out), dos_lines)) << faults[0];
        const result streams =
            run({.args = {"/ami2dos"}, .input = lines, .faults = faults});
        EXPECT_EQ(streams.status, 0) << faults[0];
        EXPECT_EQ(streams.err, banner) << faults[0];
        EXPECT_TRUE(same(streams.out, dos_lines)) << faults[0];
    }
}

// A failed write stops the run with the output holding exactly what was
// taken, whether it fails inside a block or in the last, partial one, and
// whether the disk stays full or the next write would have gone through.
TEST_F(Cli, WriteFailuresAroundBlocksKeepWhatWasTaken)
{
    NEEDS_FAULT_LIBRARY();
    const bytes text = repeat("abcd\n", (4 * block + 1000) / 6 + 1);
    const bytes want = repeat("abcd\r\n", (4 * block + 1000) / 6 + 1);
    const fs::path in = at("in"), out = at("out");
    spit(in, text);
    const std::string o = out.string();
    struct write_case {
        std::string fault;
        std::size_t taken;
    };
    std::vector<write_case> cases;
    for (const std::size_t taken :
         {std::size_t{1}, block - 1, block, block + block / 2, 2 * block + 1,
          want.size() - 1})
        cases.push_back({"FAULT_WRITE_AFTER=" + std::to_string(taken), taken});
    // Five writes: four blocks, then the rest. While the second fails, the
    // third is waiting to be written, and must not be; the fourth fails when
    // nothing is left to queue, and the rest must not follow it.
    for (const std::size_t nth : {1, 2, 4, 5})
        cases.push_back(
            {"FAULT_WRITE_NTH=" + std::to_string(nth), (nth - 1) * block});
    for (const auto &c : cases) {
        const result r =
            run({.args = {"/ami2dos", in.string(), o}, .faults = {c.fault}});
        EXPECT_NE(r.faults, "") << c.fault << ": the fault did not strike";
        EXPECT_EQ(r.status, 1) << c.fault;
        EXPECT_EQ(r.err, banner + "pembrix: error: Can't write output file '" +
                             o + "': Input/output error\n")
            << c.fault;
        EXPECT_TRUE(same(slurp(out), want.substr(0, c.taken))) << c.fault;
    }
}

// A slow output, which each block waits for, changes only the speed.
TEST_F(Cli, SlowOutputLosesNothing)
{
    NEEDS_FAULT_LIBRARY();
    const bytes text = repeat("abcd\n", 8 * block / 6);
    const bytes want = repeat("abcd\r\n", 8 * block / 6);
    const fs::path in = at("in"), out = at("out");
    spit(in, text);
    for (const char *fault : {"FAULT_WRITE_DELAY=20"}) {
        fs::remove(out);
        const result r = run({.args = {"/ami2dos", in.string(), out.string()},
                              .faults = {fault}});
        EXPECT_NE(r.faults, "") << fault << ": the fault did not strike";
        EXPECT_EQ(r.status, 0) << fault;
        EXPECT_EQ(r.err, banner) << fault;
        EXPECT_TRUE(same(slurp(out), want)) << fault;
    }
}

TEST_F(Cli, AllocationFailuresEndWithStatusOne)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    struct alloc_case {
        std::size_t size;
        const char *mode;
        bytes err;
    };
    const std::size_t out_size = pembrix::block_writer::buffer_size;
    const alloc_case cases[] = {
        {pembrix::read_size, "/dos2ami", alloc_input},
        {pembrix::read_size, "/ami2dos", alloc_input},
        {out_size, "/dos2ami", alloc_output},
        {out_size, "/mac2dos", alloc_output},
    };
    for (const auto &c : cases) {
        spit(out, "old contents");
        const result r =
            run({.args = {c.mode, in.string(), out.string()},
                 .faults = {"FAULT_MALLOC_SIZE=" + std::to_string(c.size)}});
        EXPECT_EQ(r.status, 1) << c.mode << " " << c.size;
        EXPECT_EQ(r.err, banner + c.err);
        // Everything is allocated before the output is emptied.
        EXPECT_EQ(slurp(out), "old contents");
        EXPECT_TRUE(same(slurp(in), lines));
        // Or created.
        const fs::path fresh = at("fresh");
        const result n =
            run({.args = {c.mode, in.string(), fresh.string()},
                 .faults = {"FAULT_MALLOC_SIZE=" + std::to_string(c.size)}});
        EXPECT_EQ(n.status, 1) << c.mode << " " << c.size;
        EXPECT_EQ(n.err, banner + c.err);
        EXPECT_FALSE(fs::exists(fresh)) << c.mode << " " << c.size;
    }
}

// Under a data limit too small for the buffers (ulimit -d), where /bin/true
// still runs: a message and status 1, not a crash at start.
TEST_F(Cli, ASmallDataLimitIsReported)
{
    if (windows_program() || std::getenv("PEMBRIX_TEST_LAUNCHER"))
        GTEST_SKIP() << "needs the program started by a POSIX shell";
#ifdef PEMBRIX_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves memory far beyond any small limit";
#endif
    const std::vector<std::string> limited = {
        "sh", "-c", "ulimit -d 200 && /bin/true && exec \"$@\"", "sh"};
    const result r = run({.args = {"/ami2dos"}, .input = "x\n", .as = limited});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + alloc_input);
}

// Whichever allocation fails, also while another failure is being reported,
// the run goes on as if it had not (one the program can do without) or stops
// with an allocation message and status 1: no crash, no other message.
TEST_F(Cli, EveryAllocationCanFail)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, lines);
    const std::vector<std::string> named = {"/ami2dos", in.string(),
                                            out.string()};
    struct scenario {
        invocation inv;
        int status;
        bytes err;
    };
    const scenario scenarios[] = {
        {{.args = named}, 0, ""},
        {{.args = named, .faults = {"FAULT_READ_AFTER=40000"}},
         1,
         "pembrix: error: Can't read input file '" + in.string() +
             "': Input/output error\n"},
        {{.args = {"/ami2dos"}, .input = lines, .closed = {1}},
         1,
         "pembrix: error: Can't write standard output: Bad file "
         "descriptor\n"},
    };
    std::set<bytes> seen; // the allocation messages met
    for (const auto &s : scenarios) {
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 100) << "allocations never stop";
            invocation inv = s.inv;
            inv.faults.push_back("FAULT_MALLOC_NTH=" + std::to_string(n));
            const result r = run(inv);
            EXPECT_TRUE(same(slurp(in), lines));
            if (r.faults.find("malloc") == bytes::npos) {
                // Fewer than n allocations: the run as it is without faults.
                EXPECT_EQ(r.status, s.status) << s.err;
                EXPECT_EQ(r.err, banner + s.err);
                break;
            }
            const bool unharmed =
                r.status == s.status && r.err == banner + s.err;
            const bool reported =
                r.status == 1 && (r.err == banner + alloc_input ||
                                  r.err == banner + alloc_output);
            if (reported)
                seen.insert(r.err);
            EXPECT_TRUE(unharmed || reported)
                << "allocation " << n << " failing (" << r.faults
                << "): status " << r.status << ", " << r.err;
            if (inv.args.size() > 1) {
                const bytes written = slurp(out);
                EXPECT_TRUE(r.status == 0 ? written == dos_lines
                                          : dos_lines.starts_with(written))
                    << "allocation " << n;
            }
        }
    }
    EXPECT_EQ(seen.size(), 2u) << "not every allocation site was reached";
    // The manual names the size of each.
    const bytes manual = slurp(EXAMPLES_DIR "/../doc/pembrix.1");
    ASSERT_NE(manual, "");
    for (const bytes &err : seen) {
        const std::size_t from = err.find("alloc ") + 6;
        const bytes size = err.substr(from, err.find(' ', from) - from);
        EXPECT_NE(manual.find("(" + size + " bytes)"), bytes::npos) << size;
    }
}

TEST_F(Cli, AReadFailureMessageNeverLandsInTheOutputFile)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, "line one\nline two\n");
    // The message goes to descriptor 2, so it would land in the output if the
    // output took 2: with 0 and 2 closed, when neither named file is moved
    // above 2 (the input takes 0); with 2 closed, when the input is moved but
    // the output is not; with 1 and 2 closed, when neither is.
    struct closed_case {
        std::vector<int> closed;
        const char *which;
    };
    const closed_case cases[] = {{{0, 2}, "0 and 2 closed"},
                                 {{2}, "2 closed"},
                                 {{1, 2}, "1 and 2 closed"}};
    for (const auto &c : cases) {
        fs::remove(out);
        const result r = run({.args = {"/ami2dos", in.string(), out.string()},
                              .closed = c.closed,
                              .faults = {"FAULT_READ_AFTER=0"}});
        EXPECT_NE(r.faults, "") << c.which << ": no read failed";
        EXPECT_EQ(r.status, 1) << c.which;
        EXPECT_EQ(slurp(out), "") << c.which;
    }
}

// Each message goes out in one write, so that another program's output on
// the same terminal or log cannot cut into it: counted as the packets of a
// socket that keeps each write apart. The first message is as long as one
// write of the message buffer can be.
TEST_F(Cli, EachMessageGoesOutInOneWrite)
{
    if (windows_program())
        GTEST_SKIP() << "a socket as standard error is a POSIX one";
    const bytes head = "Bad arguments: `", tail = "'\n\n" + usage;
    const std::string sw(4096 - head.size() - tail.size(), 'x');
    const std::string missing = at("missing").string();
    struct message_case {
        std::vector<std::string> args;
        bytes message;
    };
    // Names far longer than a message keep their start and end, apart by
    // "...", the switch as much as fits beside the usage screen.
    auto cut = [](const std::string &name, std::size_t limit) {
        const std::size_t room = limit - 3;
        return name.substr(0, room / 2) + "..." +
               name.substr(name.size() - (room - room / 2));
    };
    const std::string long_sw = "/" + repeat("0123456789", 12000),
                      long_name = at(repeat("abcdefghi/", 12000)).string();
    const message_case cases[] = {
        {{sw}, head + sw + tail},
        {{long_sw}, head + cut(long_sw, sw.size()) + tail},
        {{"/dos2ami", long_name},
         "pembrix: error: Can't open input file '" +
             cut(long_name, pembrix::message_name) + "': File name too long\n"},
        {{"/dos2ami", missing, at("out").string()},
         "pembrix: error: Can't open input file '" + missing +
             "': No such file or directory\n"},
    };
    for (const auto &c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t pid =
            child::spawn(c.args, {.in = null, .out = null, .err = sv[1]});
        close(null);
        close(sv[1]);
        // Read as it comes: many small writes would fill the socket.
        std::vector<bytes> writes;
        std::vector<char> buf(65536);
        for (ssize_t n; (n = recv(sv[0], buf.data(), buf.size(), 0)) > 0;)
            writes.emplace_back(buf.data(), static_cast<std::size_t>(n));
        close(sv[0]);
        EXPECT_EQ(child::wait_for(pid).status, 1);
        EXPECT_EQ(writes, (std::vector<bytes>{banner, c.message}))
            << c.message.size() << "-byte message";
    }
}

TEST_F(Cli, AReaderThatStopsEndsTheProgramQuietly)
{
    if (windows_program())
        GTEST_SKIP() << "SIGPIPE is a POSIX signal";
    std::signal(SIGPIPE, SIG_IGN); // our own feeding sees EPIPE instead
    for (const bool ignored : {false, true}) {
        const fs::path err = at(".stderr");
        const int errfd =
            open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        piped p({"/ami2dos"}, errfd, ignored, false);
        close(errfd);
        // Endless input: only the reader going away can end the program.
        std::thread feeder(feed, p.to, "line\n", true, 65536);
        const bytes head = drain(p.from, 100); // pembrix ... | head -c 100
        close(p.from);
        const child::ended e = child::wait_for(p.pid);
        feeder.join();
        close(p.to);
        EXPECT_EQ(head, repeat("line\r\n", 17).substr(0, 100));
        // Killed by SIGPIPE as a filter should be; when the signal is
        // ignored, status 1 without a message: the output was cut short,
        // but nothing was wrong with the data.
        EXPECT_EQ(e.status, ignored ? 1 : 128 + SIGPIPE) << ignored;
        EXPECT_EQ(slurp(err), banner) << ignored;
    }
}

// A run that reads nothing, because its input is a directory, is closed or
// fails at its first read, leaves an existing output as it was.
TEST_F(Cli, ARunThatReadsNothingLeavesTheOutputAsItWas)
{
    if (windows_program())
        GTEST_SKIP() << "a directory or /proc/self/mem as input is a POSIX one";
    const fs::path out = at("out");
    const std::string o = out.string();
    struct nothing_case {
        invocation inv;
        bytes message;
    };
    const nothing_case cases[] = {
        {{.args = {"/dos2ami", "-", o}, .stdin_path = dir.string()},
         "Can't read standard input: Is a directory"},
        {{.args = {"/dos2ami", "-", o}, .closed = {0}},
         "Can't read standard input: Bad file descriptor"},
        {{.args = {"/dos2ami", "/proc/self/mem", o}},
         "Can't read input file '/proc/self/mem': Input/output error"},
    };
    for (const auto &c : cases) {
        spit(out, "keep\n");
        const result r = run(c.inv);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, banner + "pembrix: error: " + c.message + "\n");
        EXPECT_EQ(slurp(out), "keep\n") << c.message;
    }
}

// With standard output and error closed, the output file must not become
// descriptor 2, where the message would go into it.
TEST_F(Cli, AMessageNeverGoesIntoAFileOpenedWhereStandardErrorWas)
{
    if (windows_program())
        GTEST_SKIP() << "descriptors 0 to 2 are POSIX ones";
    const fs::path out = at("out.txt");
    const result r = run({.args = {"/dos2ami", "-", out.string()},
                          .stdin_path = dir.string(),
                          .closed = {1, 2}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(out), "");
}

// Where the output cannot be looked at once the input has come, it is not
// emptied, and nothing is written over its old text.
TEST_F(Cli, AnOutputThatCannotBeLookedAtIsLeftAsItIs)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, "new\n");
    spit(out, "old contents, longer than the new\n");
    const result r = run({.args = {"/ami2dos", in.string(), out.string()},
                          .faults = {"FAULT_FSTAT_AFTER_READ=1"}});
    EXPECT_NE(r.faults, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, banner + "pembrix: error: Can't open output file '" +
                         out.string() + "': Input/output error\n");
    EXPECT_EQ(slurp(out), "old contents, longer than the new\n");
}

// A signal that interrupts the wait on a non-blocking input is no failure.
TEST_F(Cli, AnInterruptedWaitLosesNothing)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path err = at(".stderr"), log = at(".faults");
    const int errfd =
        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
#ifdef FAULTS_LIB
    const std::vector<std::string> env = {"LD_PRELOAD=" FAULTS_LIB,
                                          "FAULT_POLL_EINTR=1",
                                          "FAULT_LOG=" + log.string()};
#else
    const std::vector<std::string> env;
#endif
    piped p({"/ami2dos"}, errfd, false, true, env);
    close(errfd);
    // A program that stopped early fails the test, without SIGPIPE.
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    const bytes got = feed_late_and_drain(p);
    EXPECT_EQ(child::wait_for(p.pid).status, 0);
    EXPECT_TRUE(same(got, dos_lines));
    EXPECT_EQ(slurp(err), banner);
    EXPECT_NE(slurp(log).find("poll -1"), bytes::npos)
        << "no wait was interrupted";
    sigaction(SIGPIPE, &old, nullptr);
}

} // namespace
