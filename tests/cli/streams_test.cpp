// Data through pipes, FIFOs and terminals, in pieces of any size, and output
// around the block writer's boundaries.
#include "cli.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "child.h"

namespace {
using namespace cli;

TEST_F(Cli, LineEndsSpanningReadsAreJoined)
{
    bytes input = "x"; // puts every 16000th byte between CR and LF
    for (int i = 0; i < 30000; ++i)
        input += "\r\n";
    const result r = run({.args = {"/dos2ami"}, .input = input});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "x" + bytes(30000, '\n'));
}

TEST_F(Cli, OneByteInputGivesOneByte)
{
    const result piped = run({.args = {"/dos2ami"}, .input = "A"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, banner);
    EXPECT_EQ(piped.out, "A");
    const fs::path in = at("in"), out = at("out");
    spit(in, "\x84"); // DOS a-umlaut
    const result named = run({.args = {"/dos2ami", in.string(), out.string()}});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.err, banner);
    EXPECT_EQ(slurp(out), "\xE4");
}

TEST_F(Cli, StreamsAndFilesCarryRawBytes)
{
    // No line-end translation on the way in or out, and 0x1A, the DOS end of
    // file mark, is data like any other byte: on Windows this takes binary
    // mode on every descriptor.
    const bytes eof = "\x1A", tail(20000, 'x');
    struct raw_case {
        const char *mode;
        bytes in, out;
    };
    const raw_case cases[] = {
        {"/mac2dos", "A\rB\nC\r\nD" + eof + "E\r",
         "A\r\nB\nC\r\n\nD" + eof + "E\r\n"},
        {"/ami2dos", eof + "A\nB\r\nC" + eof, eof + "A\r\nB\r\r\nC" + eof},
        {"/dos2ami", "A\r\nB" + eof + "\r\n\n" + tail,
         "A\nB" + eof + "\n\n" + tail},
        {"/ami2mac", "A\nB\r" + eof + tail + "\n",
         "A\rB\r" + eof + tail + "\r"},
    };
    const fs::path in = at("in"), out = at("out");
    for (const auto &c : cases) {
        const result piped = run({.args = {c.mode}, .input = c.in});
        EXPECT_EQ(piped.status, 0) << c.mode;
        EXPECT_EQ(piped.err, banner) << c.mode;
        EXPECT_EQ(piped.out, c.out) << c.mode;

        spit(in, c.in);
        const result named = run({.args = {c.mode, in.string(), out.string()}});
        EXPECT_EQ(named.status, 0) << c.mode;
        EXPECT_EQ(named.err, banner) << c.mode;
        EXPECT_EQ(slurp(out), c.out) << c.mode;
    }
}

// Output is collected into blocks: sizes around a block and a multiple of
// one, in a mode that grows the text and one that shrinks it.
TEST_F(Cli, OutputAroundBlockBoundariesIsWhole)
{
    struct mode_case {
        const char *mode;
        bytes in_line, out_line; // out_line.size() is 2 or 3
    };
    const mode_case modes[] = {{"/ami2dos", "a\n", "a\r\n"},
                               {"/dos2ami", "a\r\n", "a\n"}};
    const fs::path in = at("in"), out = at("out");
    for (const auto &m : modes) {
        for (const std::size_t size :
             {block - 1, block, block + 1, 3 * block - 1, 3 * block,
              3 * block + 1}) {
            // Whole lines, then plain letters up to the size.
            const std::size_t n = size / m.out_line.size();
            const std::size_t rest = size - n * m.out_line.size();
            const bytes tail(rest, 'b');
            spit(in, repeat(m.in_line, n) + tail);
            const bytes want = repeat(m.out_line, n) + tail;
            const result named =
                run({.args = {m.mode, in.string(), out.string()}});
            EXPECT_EQ(named.status, 0) << m.mode << " " << size;
            EXPECT_TRUE(same(slurp(out), want)) << m.mode << " " << size;
            const result piped =
                run({.args = {m.mode}, .input = repeat(m.in_line, n) + tail});
            EXPECT_EQ(piped.status, 0) << m.mode << " " << size;
            EXPECT_TRUE(same(piped.out, want)) << m.mode << " " << size;
        }
    }
}

// From a regular file every write but the last is one whole block, into a
// file as into standard output, whether the mode keeps, shrinks or grows the
// text.
TEST_F(Cli, OutputFromAFileGoesOutInWholeBlocks)
{
    NEEDS_FAULT_LIBRARY();
    const fs::path in = at("in"), out = at("out");
    spit(in, repeat("abcd\r\n", (3 * block + 1000) / 6));
    for (const char *mode : {"/dos2mac", "/ami2mac", "/ami2dos"}) {
        for (const bool named : {true, false}) {
            invocation inv{.args = {mode},
                           .stdin_path = in.string(),
                           .faults = {"FAULT_LOG_WRITES=1"}};
            if (named)
                inv.args.insert(inv.args.end(), {in.string(), out.string()});
            const result r = run(inv);
            EXPECT_EQ(r.status, 0) << mode;
            const bytes data = named ? slurp(out) : r.out;
            bytes want;
            std::size_t left = data.size();
            for (; left > block; left -= block)
                want += "write of " + std::to_string(block) + "\n";
            want += "write of " + std::to_string(left) + "\n";
            EXPECT_EQ(r.faults, want) << mode << (named ? " named" : "");
        }
    }
}

// Tens of MiB in a mode that grows every chunk: what one chunk needs is
// never kept for the next, so peak memory stays near that of a short run.
TEST_F(Cli, MemoryStaysFlatWhileTheOutputGrows)
{
    if (windows_program() || std::getenv("PEMBRIX_TEST_LAUNCHER"))
        GTEST_SKIP() << "needs the program's own resident size";
#ifdef PEMBRIX_SANITIZED
    GTEST_SKIP() << "a sanitizer's memory is not the program's";
#endif
    const fs::path in = at("in");
    spit(in, repeat("line\n", 8 << 20)); // 40 MiB, 80 MiB out
    const int infd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = infd, .out = null, .err = null});
    close(infd);
    close(null);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    EXPECT_EQ(status, 0);
    EXPECT_LT(usage.ru_maxrss, 8 * 1024) << "KiB at the peak";
}

TEST_F(Cli, NonBlockingStandardStreamsLoseNothing)
{
    if (windows_program())
        GTEST_SKIP() << "non-blocking pipes are POSIX ones";
    const fs::path err = at(".stderr");
    const int errfd =
        open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    piped p({"/ami2dos"}, errfd, false, true);
    close(errfd);
    const bytes got = feed_late_and_drain(p);
    EXPECT_EQ(child::wait_for(p.pid).status, 0);
    EXPECT_TRUE(same(got, dos_lines));
    EXPECT_EQ(slurp(err), banner);
}

// More than a read and a block through a real pipe, in every mode: the
// reads come as the pipe has them, and the output goes out whenever the
// input has nothing more yet.
// UTF-8 through a pipe in pieces of a few bytes, so that reads end inside
// sequences, broken ones among them, and between CR and LF: the bytes, the
// status and the warnings of a file converted whole, the guess of DOS text
// among them, which starts where the first broken sequence does.
TEST_F(Cli, UtfSequencesSplitAcrossReadsConvertAsAWhole)
{
    if (windows_program())
        GTEST_SKIP() << "the pipes here are POSIX ones";
    const bytes utf = repeat("Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x82\xAC 5 \xF0\x9F\x98\x80 \xE2\x80\xA6"
                             "\r\n\r",
                             50),
                dos = repeat("Gr\x81\xE1"
                             "e aus K\x94ln, sch\x94ne Gr\x94\xE1"
                             "e \x81"
                             "ber \x99l\r\n",
                             300),
                in = utf + "\xE2\x82" + dos + "\xC0\xAF \xED\xA0\x80" + utf;
    spit(at("in.txt"), in);
    for (const char *mode : {"/utf2dos", "/utf2ami", "/utf2mac"}) {
        const result whole = run({{mode, at("in.txt").string()}});
        ASSERT_EQ(whole.status, 1) << mode;
        ASSERT_NE(whole.err.find("looks like DOS text"), bytes::npos)
            << whole.err;
        for (std::size_t piece : {1, 2, 3, 5}) {
            const int err =
                open(at("err.txt").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            piped p({mode}, err, false, false);
            close(err);
            std::thread feeder([&] {
                feed(p.to, in, false, piece);
                close(p.to);
            });
            const bytes got = drain(p.from);
            close(p.from);
            feeder.join();
            EXPECT_EQ(child::wait_for(p.pid).status, 1) << mode;
            EXPECT_TRUE(same(got, whole.out))
                << mode << ", pieces of " << piece;
            EXPECT_EQ(slurp(at("err.txt")), whole.err)
                << mode << ", pieces of " << piece;
        }
    }
}

TEST_F(Cli, EveryModeConvertsThroughAPipe)
{
    if (windows_program())
        GTEST_SKIP() << "the pipes here are POSIX ones";
    struct mode_case {
        const char *mode, *from, *to; // line ends
    };
    const mode_case modes[] = {
        {"/dos2ami", "\r\n", "\n"}, {"/ami2dos", "\n", "\r\n"},
        {"/dos2mac", "\r\n", "\r"}, {"/mac2dos", "\r", "\r\n"},
        {"/ami2mac", "\n", "\r"},   {"/mac2ami", "\r", "\n"},
        {"/dos2utf", "\r\n", "\n"}, {"/ami2utf", "\n", "\n"},
        {"/mac2utf", "\r", "\n"},   {"/utf2dos", "\n", "\r\n"},
        {"/utf2ami", "\r\n", "\n"}, {"/utf2mac", "\n", "\r"},
    };
    for (const auto &m : modes) {
        const bytes line = "a line of plain text",
                    in = repeat(line + m.from, 20000),
                    want = repeat(line + m.to, 20000);
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        piped p({m.mode}, devnull, false, false);
        close(devnull);
        std::thread feeder([&] {
            feed(p.to, in, false, 5000);
            close(p.to);
        });
        const bytes got = drain(p.from);
        close(p.from);
        feeder.join();
        EXPECT_EQ(child::wait_for(p.pid).status, 0) << m.mode;
        EXPECT_TRUE(same(got, want)) << m.mode;
    }
}

// A pseudo-terminal, as a user's: our end is master, the program's slave.
struct terminal {
    int master = -1, slave = -1;

    // Raw: the line discipline passes every byte as it is. Otherwise lines
    // are edited and Ctrl-D ends the input, without echo.
    explicit terminal(bool raw)
    {
        EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t;
        tcgetattr(slave, &t);
        if (raw)
            cfmakeraw(&t);
        else
            t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    ~terminal()
    {
        close(master);
        if (slave >= 0)
            close(slave);
    }
};

// Reads until n bytes have come, or none for a long while: a program that
// never writes fails the test instead of hanging it.
bytes read_terminal(int fd, std::size_t n)
{
    bytes got;
    char buf[4096];
    pollfd p = {fd, POLLIN, 0};
    while (got.size() < n && poll(&p, 1, 30000) == 1) {
        const auto r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

// The status, or -1 if the program has not ended within a long while; it is
// then killed.
int wait_a_while(pid_t pid)
{
    for (int i = 0; i < 3000; ++i) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status)
                                     : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    child::wait_for(pid);
    return -1;
}

// What has been converted goes out before a read that would wait: a line
// from a slow producer through a pipe, or one typed at a terminal, reaches
// the reader before the next one is there.
TEST_F(Cli, OutputNeverWaitsOnInput)
{
    if (windows_program())
        GTEST_SKIP() << "pipes that poll and pseudo-terminals are POSIX ones";
    {
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        piped p({"/dos2ami"}, devnull, false, false);
        close(devnull);
        ASSERT_TRUE(child::write_all(p.to, "one\r\n", 5));
        EXPECT_EQ(read_terminal(p.from, 4), "one\n"); // within 30 s
        // Asked for room to run ahead in, which a pipe gets on Linux.
        EXPECT_GE(fcntl(p.to, F_GETPIPE_SZ), int{pembrix::read_size});
        ASSERT_TRUE(child::write_all(p.to, "two\r\n", 5));
        close(p.to);
        EXPECT_EQ(drain(p.from), "two\n");
        close(p.from);
        EXPECT_EQ(child::wait_for(p.pid).status, 0);
    }
    {
        terminal tty(false);
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const pid_t pid =
            child::spawn({"/ami2dos"}, {.in = tty.slave, .out = out[1]});
        close(out[1]);
        ASSERT_TRUE(child::write_all(tty.master, "one\n", 4)); // and Enter
        EXPECT_EQ(read_terminal(out[0], 5), "one\r\n");
        ASSERT_TRUE(child::write_all(tty.master, "two\n\x04", 5));
        EXPECT_EQ(drain(out[0]), "two\r\n");
        close(out[0]);
        EXPECT_EQ(wait_a_while(pid), 0);
    }
}

TEST_F(Cli, ATerminalSeesEachChunkBeforeTheInputEnds)
{
    if (windows_program())
        GTEST_SKIP() << "pseudo-terminals are POSIX ones";
    terminal tty(true);
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = in[0], .out = tty.slave});
    close(in[0]);
    close(std::exchange(tty.slave, -1));
    // One whole chunk, and the input still open.
    const bytes first = repeat("ab\n", chunk_size / 3) + "c";
    ASSERT_TRUE(child::write_all(in[1], first.data(), first.size()));
    const bytes want = repeat("ab\r\n", chunk_size / 3) + "c";
    EXPECT_TRUE(same(read_terminal(tty.master, want.size()), want));
    ASSERT_TRUE(child::write_all(in[1], "d\n", 2));
    close(in[1]);
    EXPECT_EQ(read_terminal(tty.master, 3), "d\r\n");
    EXPECT_EQ(wait_a_while(pid), 0);
}

// pembrix /ami2dos > f, two lines typed, Ctrl-D: that is the whole input.
TEST_F(Cli, EndOfInputAtATerminalIsFinal)
{
    if (windows_program())
        GTEST_SKIP() << "pseudo-terminals are POSIX ones";
    terminal tty(false);
    const fs::path out = at("out");
    const int outfd =
        open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = tty.slave, .out = outfd});
    close(outfd);
    const bytes typed = "one\ntwo\n\x04typed after the end\n\x04";
    ASSERT_TRUE(child::write_all(tty.master, typed.data(), typed.size()));
    EXPECT_EQ(wait_a_while(pid), 0);
    EXPECT_EQ(slurp(out), "one\r\ntwo\r\n");
}

TEST_F(Cli, AFifoConvertsLikeAFile)
{
    if (windows_program())
        GTEST_SKIP() << "FIFOs are POSIX ones";
    const fs::path fifo = at("fifo"), out = at("out");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        feed(fd, lines, false, 1000);
        close(fd);
    });
    const result r = run({.args = {"/ami2dos", fifo.string(), out.string()}});
    writer.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same(slurp(out), dos_lines));
}

} // namespace

namespace {
using namespace cli;

// Sends data into a socket and reads what comes back until the other side
// closes: the peer of a program whose standard streams are one socket.
bytes converse(int fd, const bytes &data)
{
    std::thread sender([&] {
        // Without SIGPIPE where the program went away.
        for (std::size_t at = 0; at < data.size();) {
            const auto n =
                send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        shutdown(fd, SHUT_WR);
    });
    const bytes got = drain(fd);
    sender.join();
    return got;
}

// A socket is both ends of a conversation, and what is written to it never
// comes back to the reader: one socket as standard input and output, as
// inetd, systemd's socket activation and socat's EXEC give it, converts.
TEST_F(Cli, ASocketIsBothStandardStreams)
{
    if (windows_program())
        GTEST_SKIP() << "sockets as standard streams are POSIX ones";
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const int err =
        open(at("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid =
        child::spawn({"/ami2dos"}, {.in = sv[1], .out = sv[1], .err = err});
    close(sv[1]);
    close(err);
    EXPECT_TRUE(same(converse(sv[0], lines), dos_lines));
    close(sv[0]);
    EXPECT_EQ(child::wait_for(pid).status, 0);
    EXPECT_EQ(slurp(at("err")), banner);

    // socat listening on a Unix socket starts the program for a client, on
    // a socket pair of its own.
    if (std::system("socat -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no socat";
    // What starts the program, in a script: socat would split a launcher's
    // words at their commas.
    const fs::path script = at("start");
    bytes text = "#!/bin/sh\nexec";
    for (const std::string &w : child::launcher())
        text += " '" + w + "'";
    spit(script, text + " \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const fs::path where = at("sock");
    std::vector<std::string> words = {"socat", "UNIX-LISTEN:" + where.string(),
                                      "EXEC:" + script.string() + " /ami2dos"};
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_RDWR, 0);
    pid_t socat;
    const int spawned =
        posix_spawnp(&socat, "socat", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    where.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool connected = false;
    for (int i = 0; i < 500 && !connected; ++i) {
        connected = connect(client, reinterpret_cast<sockaddr *>(&addr),
                            sizeof addr) == 0;
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(connected) << "socat did not listen";
    EXPECT_TRUE(same(converse(client, lines), dos_lines));
    close(client);
    EXPECT_EQ(wait_a_while(socat), 0);
}

} // namespace
