#include "safe_write.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <opencv2/imgcodecs.hpp>

namespace vistrel {

namespace {

FileWrite Failure(int error) { return {error, std::strerror(error)}; }

// The folder part of path with its separator ("out/"), or empty.
std::string FolderOf(const std::string& path) {
  const size_t at = path.rfind('/');
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Holds SIGINT and SIGTERM back for its lifetime; a signal that came meanwhile arrives when it
// ends, after the file is renamed into place or its temporary file is gone.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Writes every byte to fd; returns 0 or the errno of the failing write.
int WriteAll(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder + "." + path.substr(folder.size()) + "." + std::to_string(::getpid()) + ".tmp";
}

FileWrite WriteWholeFile(const std::string& path, const void* data, size_t size) {
  const InterruptsHeld held;
  const std::string temporary = TemporaryNameFor(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(errno);
  int error = WriteAll(fd, static_cast<const unsigned char*>(data), size);
  // a file system that writes late (NFS, quotas) may report the failure only here
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return Failure(error);
  }
  return {};
}

FileWrite WriteWholeFile(const std::string& path, const std::string& text) {
  return WriteWholeFile(path, text.data(), text.size());
}

FileWrite WriteWholePng(const std::string& path, const cv::Mat& image,
                        const std::vector<int>& params) {
  std::vector<unsigned char> png;
  bool encoded = false;
  try {
    encoded = cv::imencode(".png", image, png, params);
  } catch (const cv::Exception&) {
    encoded = false;
  }
  if (!encoded) return {EINVAL, "the image library could not encode it as PNG"};
  return WriteWholeFile(path, png.data(), png.size());
}

std::string FolderWriteProblem(const std::string& folder) {
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '/') probe += '/';
  probe += ".write-check";
  const InterruptsHeld held;  // the probe, too, is never left behind
  const std::string temporary = TemporaryNameFor(probe);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? std::string() : std::strerror(errno);
  ::close(fd);
  ::unlink(temporary.c_str());
  return "";
}

bool IsFileSystemFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace vistrel
