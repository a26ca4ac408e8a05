// Reads everything written into a named pipe, on a thread of its own, so that a test can hand the
// pipe to code that writes it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <string>

namespace tikora::test {

class PipeReader {
 public:
  // Makes the named pipe at `path` and starts reading it. The reader holds a writing end of its
  // own until Text(), so the pipe does not end before the code under test has written.
  explicit PipeReader(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    read_fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    if (read_fd_ < 0) return;
    hold_fd_ = ::open(path_.c_str(), O_WRONLY);
    ::fcntl(read_fd_, F_SETFL, ::fcntl(read_fd_, F_GETFL) & ~O_NONBLOCK);
    text_ = std::async(std::launch::async, [fd = read_fd_] { return ReadAll(fd); });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    Release();
    if (text_.valid()) text_.wait();
    if (read_fd_ >= 0) ::close(read_fd_);
  }

  bool made() const { return hold_fd_ >= 0; }
  // What was written, once the code under test has closed the pipe.
  std::string Text() {
    Release();
    return text_.valid() ? text_.get() : std::string();
  }
  // Is the path still a named pipe (and not replaced by a regular file)?
  bool StillAPipe() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

 private:
  void Release() {
    if (hold_fd_ >= 0) ::close(hold_fd_);
    hold_fd_ = -1;
  }
  static std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  std::string path_;
  int read_fd_ = -1, hold_fd_ = -1;
  std::future<std::string> text_;
};

}  // namespace tikora::test
