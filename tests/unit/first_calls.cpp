// 16 threads make their first call into the shared library at once, in a
// fresh process, over and over. The library has no guarded statics, so this
// holds only because it chooses its kernel as it loads.
//
// Run with no arguments (or an emulator's command line to run the children
// under): starts itself as a child, over and over, and fails unless every
// child converted right and exited normally. "child" as the last argument
// runs the threads.
#include <pembrix/pembrix.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int threads = 16;
// Fewer under an emulator, whose every start is slow.
constexpr int times = 1000, emulated_times = 200;

// Lines long enough for every kernel's vector loops.
std::string lines(const char *eol)
{
    std::string s;
    for (int i = 0; i < 20; ++i)
        s += std::string("abcdefghijklmnopqrstuvwxyz\xE9\xFC") + eol;
    return s;
}

int child()
{
    const std::string in = lines("\n");
    std::string want = lines("\r\n");
    for (char &c : want)
        c = c == '\xE9' ? '\x82' : c == '\xFC' ? '\x81' : c; // ami2dos
    std::atomic<int> ready{0}, wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t)
        all.emplace_back([&] {
            ++ready;
            while (!go.load(std::memory_order_acquire))
                std::this_thread::yield();
            std::vector<char> out(2 * in.size());
            const size_t n = pembrix_convert(PEMBRIX_AMI2DOS, in.data(),
                                             in.size(), out.data());
            if (n != want.size() || std::memcmp(out.data(), want.data(), n))
                ++wrong;
            if (!pembrix_kernel())
                ++wrong;
        });
    while (ready.load() < threads)
        std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread &t : all)
        t.join();
    return wrong.load() == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[argc - 1], "child") == 0)
        return child();

    // The emulator's words, if any, then this program.
    std::vector<char *> args(argv + 1, argv + argc);
    args.push_back(argv[0]);
    char child_word[] = "child";
    args.push_back(child_word);
    args.push_back(nullptr);
    const int runs = argc > 1 ? emulated_times : times;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            std::perror("fork or wait");
            return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
            if (WIFSIGNALED(status))
                std::printf("run %d: signal %d\n", i, WTERMSIG(status));
            else
                std::printf("run %d: status %d\n", i, WEXITSTATUS(status));
        }
    }
    std::printf("%d of %d runs of %d threads failed\n", failed, runs, threads);
    return failed == 0 ? 0 : 1;
}
