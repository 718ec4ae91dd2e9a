#include "updates/package.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace updates {

namespace {

// The first reservation when no size was announced; each later one doubles.
constexpr std::size_t first_capacity = 1 << 20;

std::size_t page_rounded(std::size_t n) {
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

}  // namespace

Package::~Package() { release(); }

Package::Package(Package&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Package& Package::operator=(Package&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void Package::release() {
    if (data_) munmap(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

bool Package::reserve(std::size_t total) {
    if (total <= capacity_) return true;
    std::size_t wanted = page_rounded(total);
    void* p = data_ ? mremap(data_, capacity_, wanted, MREMAP_MAYMOVE)
                    : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    // Filling a hundred megabytes page by page costs tens of thousands of
    // faults, which showed as a third of the download's CPU time; huge pages
    // take 512 times fewer. Only advice: where the system has none to give,
    // the buffer works the same.
    madvise(p, wanted, MADV_HUGEPAGE);
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = wanted;
    return true;
}

bool Package::append(const void* data, std::size_t size) {
    if (size == 0) return true;
    if (size > capacity_ - size_) {
        std::size_t grown = capacity_ ? capacity_ * 2 : first_capacity;
        if (grown < size_ + size) grown = size_ + size;
        if (!reserve(grown)) return false;
    }
    std::memcpy(data_ + size_, data, size);
    size_ += size;
    return true;
}

}  // namespace updates
