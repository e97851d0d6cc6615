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
    bool is_terminal() const;
    // Whether both are the same file (links and other paths included).
    bool same_file(const file &other) const;
    // The same for a name, which need not exist; it is not opened for
    // writing.
    bool same_file(const char *name) const;
    // Empties a regular file; anything else (a device, a pipe) is left be.
    bool truncate();
    // Fills buf unless the input ends first; the byte count, or -1. Like
    // write, waits when a descriptor made non-blocking by someone else is
    // not ready. Once a read has met the end, the input has ended: a
    // terminal's Ctrl-D is not read past.
    std::ptrdiff_t read(std::span<std::uint8_t> buf);
    bool write(std::span<const std::uint8_t> bytes);
    bool close();

  private:
    explicit file(int fd) : fd_(fd) {}
    int fd_;
    bool ended_ = false;
};

// Collects output into whole blocks and writes a block at a time: a write
// that starts and ends on a page boundary costs far less than many small
// ones. A terminal gets each piece at once instead, as it is written.
class block_writer {
  public:
    static constexpr std::size_t block_size = 256 * 1024;

    // buffer holds block_size bytes and outlives the writer.
    block_writer(file &out, std::span<std::uint8_t, block_size> buffer);

    // false once a write has failed, with the reason in errno.
    bool write(std::span<const std::uint8_t> bytes);
    // Writes what is held.
    bool flush();

  private:
    file &out_;
    std::span<std::uint8_t, block_size> buffer_;
    std::size_t held_ = 0;
    bool direct_;
};

} // namespace pembrix
