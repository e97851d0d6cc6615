// Runs the built program in a child process, as a shell would: chosen
// descriptors for its standard streams, extra environment, the disposition
// of SIGPIPE it inherits, a command that starts it as another user.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace child {

// The program, and what runs it: PEMBRIX_TEST_LAUNCHER (words split on
// blanks, such as an emulator or valgrind) and PEMBRIX_TEST_EXE replace the
// defaults.
inline std::vector<std::string> launcher()
{
    std::vector<std::string> words;
    if (const char *l = std::getenv("PEMBRIX_TEST_LAUNCHER")) {
        std::istringstream in(l);
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    const char *exe = std::getenv("PEMBRIX_TEST_EXE");
    words.emplace_back(exe ? exe : PEMBRIX_EXE);
    return words;
}

struct options {
    int in = 0, out = 1, err = 2;      // become the child's 0, 1 and 2
    std::vector<int> closed = {};      // then closed in the child
    std::vector<std::string> env = {}; // added to this process's
    bool ignore_sigpipe = false;
    rlim_t max_file_size = RLIM_INFINITY; // a runaway write stops there
    std::vector<std::string> prefix = {}; // run before the launcher, e.g. su
};

// Starts the program with args; the descriptors given should be close-on-exec
// so that the child holds no others.
inline pid_t spawn(const std::vector<std::string> &args, const options &o)
{
    std::vector<std::string> words = o.prefix, started = launcher();
    words.insert(words.end(), started.begin(), started.end());
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), o.env.begin(), o.env.end());
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls here: the parent may have threads.
        if (dup2(o.in, 0) < 0 || dup2(o.out, 1) < 0 || dup2(o.err, 2) < 0)
            _exit(127);
        for (int fd : o.closed)
            close(fd);
        signal(SIGPIPE, o.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        const rlimit fsize = {o.max_file_size, o.max_file_size};
        setrlimit(RLIMIT_FSIZE, &fsize);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

struct ended {
    int status; // the exit status, or 128 + the signal that ended it
};

// Writes n bytes at p into a pipe to the program, at most piece bytes a call;
// false once the reader has gone.
inline bool write_all(int fd, const char *p, std::size_t n,
                      std::size_t piece = SIZE_MAX)
{
    while (n > 0) {
        const auto w = ::write(fd, p, std::min(piece, n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

inline ended wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

} // namespace child
