// Byte-stream files for the driver: raw binary descriptors, no translation
// of line ends or end-of-file marks on any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pembrix {

// Owns a descriptor it opened; adopts the standard streams. The destructor
// closes quietly; the driver calls close() itself so that errors are seen.
// Every failing call leaves the reason in errno.
class file {
  public:
    static file standard_input();
    static file standard_output();
    // Read-only; refuses a directory with EISDIR. Named files never take
    // descriptors 0 to 2, even when those are closed, so that no message for
    // standard error can end up in them.
    static file open_input(const char *name);
    // Created if missing, but not yet truncated: see truncate().
    static file open_output(const char *name);

    file(file &&other) noexcept;
    file &operator=(file &&) = delete;
    ~file();

    bool is_open() const { return fd_ >= 0; }
    bool is_regular() const;
    // Whether both are the same file (links and other paths included).
    bool same_file(const file &other) const;
    // The same for a name, which need not exist; it is not opened for
    // writing.
    bool same_file(const char *name) const;
    // Empties a regular file; anything else (a device, a pipe) is left be.
    bool truncate();
    // Fills buf unless the input ends first; the byte count, or -1. Like
    // write, waits when a descriptor made non-blocking by someone else is
    // not ready.
    std::ptrdiff_t read(std::span<std::uint8_t> buf);
    bool write(std::span<const std::uint8_t> bytes);
    bool close();

  private:
    explicit file(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace pembrix
