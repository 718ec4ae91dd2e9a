// The bytes of a downloaded update, held once from the download through the
// signature check to the installer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace updates {

// A growable byte buffer in an anonymous mapping of its own. Growing moves
// the mapping's pages (mremap) instead of copying them into a new block, so
// the process never holds two copies of a package, not even for a moment.
// Movable, not copyable.
class Package {
public:
    Package() = default;
    ~Package();
    Package(Package&& other) noexcept;
    Package& operator=(Package&& other) noexcept;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Makes room for at least total bytes; false when the system has none.
    bool reserve(std::size_t total);
    // False when out of memory; the buffer is then as it was.
    bool append(const void* data, std::size_t size);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    void release();
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace updates
