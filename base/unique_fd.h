// Owning and writing POSIX file descriptors.
//
// Threads: a UniqueFd belongs to the thread that holds it; writeAll is safe
// on any thread. No shared state.
#pragma once

#include <unistd.h>

#include <string_view>

namespace talvo {

// A file descriptor closed when it goes out of scope. Moves hand the
// descriptor on; a negative one is empty.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Hands the descriptor to a new owner (fdopendir, for one) and is empty after.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all of data to fd, retrying short and interrupted writes. True
// when every byte was written.
bool writeAll(int fd, std::string_view data);

}  // namespace talvo
