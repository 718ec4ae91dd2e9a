#include "net/sealed.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace net {

namespace {

// Descriptors 0 to 4 are what a started fetch program is given; a memory
// file above them is never among the descriptors its start moves about.
constexpr int FIRST_FREE_FD = 5;

constexpr unsigned SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

}  // namespace

Sealed::~Sealed() {
    if (data_) munmap(data_, size_);
}

Sealed::Sealed(Sealed&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Sealed& Sealed::operator=(Sealed&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

int memory_file(const char* name) {
    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || fd >= FIRST_FREE_FD) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

shell::Result<Sealed> seal(int fd, std::uint64_t length, std::uint64_t granted) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return shell::fail(std::strerror(errno));
    if (std::uint64_t(st.st_size) > granted) return shell::fail("the body outgrew the room it was given");
    if (length > std::uint64_t(st.st_size)) return shell::fail("the body is shorter than its writer said");
    if (ftruncate(fd, off_t(length)) != 0) return shell::fail(std::strerror(errno));
    // Fails (EBUSY) while anyone holds a writable mapping of the file.
    if (fcntl(fd, F_ADD_SEALS, SEALS) != 0) return shell::fail(std::string("the body could not be sealed: ") + std::strerror(errno));
    // A writer still at work between the truncation and the seal could have
    // grown the file again; sealed, its size is final.
    if (fstat(fd, &st) != 0) return shell::fail(std::strerror(errno));
    if (std::uint64_t(st.st_size) != length) return shell::fail("the body changed while it was sealed");
    Sealed sealed;
    if (length == 0) return sealed;
    // Mapped at once rather than page by page: a hundred megabytes fault in
    // as tens of thousands of single pages otherwise.
    void* p = mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) return shell::fail(std::strerror(errno));
    sealed.data_ = static_cast<std::uint8_t*>(p);
    sealed.size_ = std::size_t(length);
    return sealed;
}

}  // namespace net
