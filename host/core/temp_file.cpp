// Temporary files put in place by rename, and the signal handlers that
// remove a named one a signal interrupts.
#include "host/core/temp_file.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "host/core/errors.h"

namespace host {

namespace {

// The name of a temporary file that a signal handler must remove: set only
// while a named temporary file exists beside the target.
char gPendingName[PATH_MAX];
volatile std::sig_atomic_t gPending = 0;

void setPending(const std::string& name) {
  gPending = 0;
  if (name.size() >= sizeof gPendingName) return;
  std::memcpy(gPendingName, name.c_str(), name.size() + 1);
  gPending = 1;
}

void clearPending() { gPending = 0; }

extern "C" void removePendingAndDie(int signal) {
  int saved = errno;
  if (gPending != 0) ::unlink(gPendingName);
  errno = saved;
  // Dies of the signal as it would have without the handler, so the parent
  // sees the usual status (128 + signal in a shell).
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::string uniqueSuffix(unsigned attempt) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                         (static_cast<unsigned long long>(::getpid()) << 20) ^ (attempt * 7919ull);
  std::string out;
  for (int i = 0; i < 6; ++i, v /= 36) out.push_back(kDigits[v % 36]);
  return out;
}

}  // namespace

TempFile::TempFile(const std::string& folder, unsigned mode, bool unnamed, const std::string& shown) : folder_(folder) {
  dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) throw HostError(kErrFileOpen, "cannot write " + shown + ": " + std::strerror(errno));
  if (unnamed) {
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    // Kept for errors the file system answers when it has no unnamed files.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      int error = errno;
      ::close(dirFd_);
      throw HostError(kErrFileOpen, "cannot write " + shown + ": " + std::strerror(error));
    }
  }
  if (fd_ < 0) {
    std::string pattern = folder_ + "/.qm-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
      int error = errno;
      ::close(dirFd_);
      throw HostError(kErrFileOpen, "cannot write " + shown + ": " + std::strerror(error));
    }
    name_ = name.data();
    setPending(name_);
  }
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    discard();
    throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(error));
  }
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty()) {
    ::unlink(name_.c_str());
    clearPending();
  }
  if (dirFd_ >= 0) ::close(dirFd_);
  fd_ = dirFd_ = -1;
  name_.clear();
}

void TempFile::replace(const std::string& target, const std::string& shown) {
  // The descriptor written through is closed first, as a close may report a
  // write the system could not finish. An unnamed file is kept alive by a
  // duplicate and named only after that, just before the rename: a process
  // killed outright (SIGKILL, which no handler sees) then leaves its named
  // file behind only if it dies between the link and the rename.
  int fd = fd_;
  fd_ = -1;
  if (name_.empty()) {
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
      int error = errno;
      ::close(fd);
      throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(error));
    }
  }
  if (::close(fd) != 0 && errno != EINTR)
    throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(errno));
  if (name_.empty()) linkUnnamed(shown);
  if (::rename(name_.c_str(), target.c_str()) != 0)
    throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(errno));
  name_.clear();
  clearPending();
  // Its data went with the first close; the file is in place.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // The rename is done; a folder that cannot be synced leaves it to the system.
  ::fsync(dirFd_);
}

void TempFile::linkUnnamed(const std::string& shown) {
  char fdPath[64];
  std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd_);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string leaf = ".qm-" + uniqueSuffix(attempt);
    std::string name = folder_ + "/" + leaf;
    setPending(name);
    // AT_EMPTY_PATH needs a privilege; the descriptor's /proc link does not.
    int done = ::linkat(fd_, "", dirFd_, leaf.c_str(), AT_EMPTY_PATH);
    if (done != 0 && errno != EEXIST) done = ::linkat(AT_FDCWD, fdPath, dirFd_, leaf.c_str(), AT_SYMLINK_FOLLOW);
    if (done == 0) {
      name_ = name;
      return;
    }
    clearPending();
    if (errno != EEXIST) throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(errno));
  }
  throw HostError(kErrWriteFailed, "cannot write " + shown + ": no free temporary name in its folder");
}

unsigned replacementMode(const std::string& target) {
  struct stat old;
  if (::stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void removeUnfinishedSaveOnSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = removePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace host

#else

namespace host {
void removeUnfinishedSaveOnSignals() {}
}  // namespace host

#endif
