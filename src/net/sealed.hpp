// Bytes that one process wrote into a memory file and another reads, handed
// over without a copy: the writer fills a memory file (memfd) the reader
// made, the reader seals it against every change and maps it. From then on
// nobody, the writer included, can change, grow or shrink what the reader
// holds, so a check over the mapped bytes holds for every later read of them.
#pragma once

#include "shell/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

// A sealed memory file, mapped read-only; empty when nothing was written.
// Movable, not copyable.
class Sealed {
public:
    Sealed() = default;
    ~Sealed();
    Sealed(Sealed&& other) noexcept;
    Sealed& operator=(Sealed&& other) noexcept;
    Sealed(const Sealed&) = delete;
    Sealed& operator=(const Sealed&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    friend shell::Result<Sealed> seal(int fd, std::uint64_t length, std::uint64_t granted);
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// A memory file that can be sealed, for a writer to fill; -1 with errno set
// when the system makes none. Close-on-exec, at a descriptor above the ones
// a started program is given (0 to 4).
int memory_file(const char* name);

// The first length bytes of the memory file fd, sealed (no write, no growth,
// no shrinking, no further change to the seals) and mapped. granted is the
// most the writer was allowed: a file larger than that, a length past what
// was written, or a writer that still holds a writable mapping of it, is
// refused with a text saying so. fd stays the caller's.
shell::Result<Sealed> seal(int fd, std::uint64_t length, std::uint64_t granted);

}  // namespace net
