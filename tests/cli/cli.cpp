// The fixture's helpers: starting the program and reading what it left.
#include "cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "child.h"
#include "forced_kernel.h"

namespace cli {

// Tests compare standard error whole against these texts joined with `+`, so a change in the
// program's wording must be repeated here. They hold LF line ends, since run() turns a Windows
// program's CR LF into LF first.
const bytes banner = "Pembrix v1.01 - by the Pembrix developers\n\n";
const bytes usage = "Usage:\tpembrix /<opt> <filein> <fileout>\n"
                    "Where <opt> is one of:\n"
                    "\tdos2ami - Convert DOS file to AMIGA file\n"
                    "\tami2dos - Convert AMIGA file to DOS file\n"
                    "\tdos2mac - Convert DOS file to MACINTOSH file\n"
                    "\tmac2dos - Convert MACINTOSH file to DOS file\n"
                    "\tami2mac - Convert AMIGA file to MACINTOSH file\n"
                    "\tmac2ami - Convert MACINTOSH file to AMIGA file\n";

bytes slurp(const fs::path &p)
{
    // A file that cannot be opened reads as empty, which run() relies on when no fault log was
    // written.
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const fs::path &p, const bytes &data)
{
    std::ofstream(p, std::ios::binary) << data;
}

testing::AssertionResult same(const bytes &got, const bytes &want)
{
    if (got == want)
        return testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter text: for "abc" against "abcd" it
    // reports a difference at 3.
    const auto diff =
        std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return testing::AssertionFailure()
           << got.size() << " bytes where " << want.size()
           << " were due, first differing at " << (diff.first - got.begin());
}

bool windows_program()
{
    const std::string exe = child::launcher().back();
    // The size check keeps the subtraction from wrapping on names shorter than four characters.
    return exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0;
}

bytes lf_line_ends(bytes text)
{
    // After the erase, i stands on the LF, so a single CR goes for each LF: "\r\r\n" becomes
    // "\r\n", not "\n".
    for (std::size_t i = 0; (i = text.find("\r\n", i)) != bytes::npos;)
        text.erase(i, 1);
    return text;
}

const char *no_fault_library()
{
#if defined(PEMBRIX_SANITIZED)
    return "the sanitizer's allocator cannot be replaced";
#elif !defined(FAULTS_LIB)
    return "it needs an ELF dynamic loader";
#else
    if (std::getenv("PEMBRIX_TEST_LAUNCHER"))
        return "the program runs under a launcher";
    return nullptr;
#endif
}

result Cli::run(const invocation &inv)
{
    const fs::path in = at(".stdin"), out = at(".stdout"), err = at(".stderr"),
                   log = at(".faults");
    spit(in, inv.input);
    // A test may call run() several times in one directory; a log left by an earlier call would be
    // taken for this one's.
    fs::remove(log);
    const std::string in_name =
        inv.stdin_path.empty() ? in.string() : inv.stdin_path;
    const std::string out_name =
        inv.stdout_path.empty() ? out.string() : inv.stdout_path;
    child::options o;
    o.in = open(in_name.c_str(), inv.stdin_flags | O_CLOEXEC);
    o.out = open(out_name.c_str(), inv.stdout_flags | O_CLOEXEC, 0644);
    o.err =
        inv.stderr_path.empty()
            ? open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
            : open(inv.stderr_path.c_str(), inv.stderr_flags | O_CLOEXEC);
    // These are EXPECT_ checks because a fatal ASSERT_ returns no value and cannot be used in a
    // function that returns a result.
    EXPECT_GE(o.err, 0) << inv.stderr_path;
    EXPECT_GE(o.in, 0) << in_name;
    EXPECT_GE(o.out, 0) << out_name;
    o.closed = inv.closed;
    o.prefix = inv.as;
    o.max_file_size = 64 << 20; // far more than any case here writes
#ifdef FAULTS_LIB
    if (!inv.faults.empty()) {
        o.env = inv.faults;
        o.env.push_back("LD_PRELOAD=" FAULTS_LIB);
        o.env.push_back("FAULT_LOG=" + log.string());
    }
#endif
    const pid_t pid = child::spawn(inv.args, o);
    for (int fd : {o.in, o.out, o.err})
        close(fd);
    result r;
    // The files are read only after the program has ended, when all its output is in them.
    r.status = child::wait_for(pid).status;
    r.out = inv.stdout_path.empty() ? slurp(out) : "";
    r.err = inv.stderr_path.empty() ? slurp(err) : "";
    // Only messages are normalized; r.out stays raw, as its line ends are what the tests check.
    if (windows_program())
        r.err = lf_line_ends(r.err);
    r.faults = slurp(log);
    return r;
}

bytes repeat(const bytes &s, std::size_t times)
{
    bytes r;
    for (std::size_t i = 0; i < times; ++i)
        r += s;
    return r;
}

const bytes lines = repeat("abcd\n", 10000);
const bytes dos_lines = repeat("abcd\r\n", 10000);

void feed(int fd, const bytes &data, bool forever, std::size_t piece)
{
    do {
        // A failed write is the only way out when forever is set.
        if (!child::write_all(fd, data.data(), data.size(), piece))
            return;
    } while (forever);
}

bytes drain(int fd, std::size_t limit)
{
    bytes got;
    char buf[65536];
    while (got.size() < limit) {
        // Asking for no more than what is left keeps the result within limit: with 70000, a full
        // first read of 65536 is followed by one of at most 4464.
        const auto n = read(fd, buf, std::min(sizeof buf, limit - got.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

bytes feed_late_and_drain(piped &p)
{
    // Feeding from a second thread lets this one drain meanwhile; in a single thread, both sides
    // could block on full pipes. Closing p.to afterwards gives the program its end of input.
    std::thread feeder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        feed(p.to, lines, false, 1000);
        close(p.to);
    });
    bytes got = drain(p.from);
    close(p.from);
    feeder.join();
    return got;
}

// The caller owns both pipe ends and pid, and must close the ends and wait for the process.
piped::piped(const std::vector<std::string> &args, int err, bool ignore_sigpipe,
             bool nonblocking, const std::vector<std::string> &env)
{
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    if (nonblocking) {
        // Only the program's ends become nonblocking; the test's own ends still block in feed()
        // and drain().
        fcntl(in[0], F_SETFL, O_NONBLOCK);
        fcntl(out[1], F_SETFL, O_NONBLOCK);
#ifdef F_SETPIPE_SZ
        fcntl(out[1], F_SETPIPE_SZ, 4096); // so that it fills up
#endif
    }
    pid = child::spawn(args, {.in = in[0],
                              .out = out[1],
                              .err = err,
                              .env = env,
                              .ignore_sigpipe = ignore_sigpipe});
    // Keeping these open here would stop drain() from ever seeing end of file, and feed() from
    // noticing that the program is gone.
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
}

namespace {

// A test build that forces a kernel (PEMBRIX_TEST_EXE names one) and finds
// that this CPU cannot run it says so as it starts: every test is skipped,
// with its reason.
class forced_kernel_check : public testing::Environment {
  public:
    // Runs once before the first test; a skip raised here skips the whole run.
    void SetUp() override
    {
        if (!std::getenv("PEMBRIX_TEST_EXE") || windows_program())
            return;
        char name[] = "/tmp/pembrix-probe-XXXXXX";
        const int err = mkstemp(name);
        ASSERT_GE(err, 0);
        // The open descriptor keeps the unnamed file alive until it is closed, so nothing is left
        // in /tmp.
        unlink(name);
        const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int status =
            child::wait_for(
                child::spawn({}, {.in = null_in, .out = null_out, .err = err}))
                .status;
        bytes message(4096, '\0');
        // The program's writes moved the file offset it shares with err, so a plain read would
        // start at the end; pread starts at 0.
        const auto n = pread(err, message.data(), message.size(), 0);
        message.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        for (int fd : {err, null_in, null_out})
            close(fd);
        if (status == forced_kernel::cannot_run &&
            message.starts_with(forced_kernel::refusal))
            GTEST_SKIP() << lf_line_ends(message);
    }
};

// The initializer registers the check before main runs the tests, and googletest takes ownership
// of the object.
[[maybe_unused]] testing::Environment *const checked =
    testing::AddGlobalTestEnvironment(new forced_kernel_check);

} // namespace

} // namespace cli
