// Opening and saving documents.
#include "host/pdf/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/pdf/failures.h"
#include "host/pdf/incremental.h"
#include "host/pdf/output.h"
#include "host/pdf/registry.h"

namespace host::pdf {

namespace fs = std::filesystem;

namespace {

// qpdf, like viewers, accepts a header anywhere in the first kilobyte.
constexpr std::size_t kHeaderWindow = 1024;

void collectWarnings(Doc& d) {
  for (const QPDFExc& w : d.qpdf->getWarnings()) {
    std::string text = oneLine(w.what());
    if (d.warningsSeen.insert(text).second) d.warningsPending.push_back(text);
  }
}

bool hasPdfHeader(int fd) {
  char buffer[kHeaderWindow];
  std::size_t n = 0;
  while (n < sizeof buffer) {
    ssize_t got = ::pread(fd, buffer + n, sizeof buffer - n, static_cast<off_t>(n));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    n += static_cast<std::size_t>(got);
  }
  std::string_view head(buffer, n);
  return head.find("%PDF-") != std::string_view::npos;
}

}  // namespace

hostapi::Document openDocument(Host& h, const std::string& path, const std::string& password) {
  Registry& r = registry(h);
  // Opened without waiting, so that a FIFO with no writer cannot block; only
  // a regular file is read, on the descriptor that was checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(errno));
  std::FILE* file = nullptr;
  {
    struct stat info;
    int error = ::fstat(fd, &info) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(info.st_mode)) {
      ::close(fd);
      throw HostError(kErrFileOpen, "cannot open " + path + ": it is " + fileKind(info.st_mode) +
                                        "; the input must be a regular file");
    }
    if (error == 0) {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
    }
    if (error == 0 && (file = ::fdopen(fd, "rb")) == nullptr) error = errno;
    if (error != 0) {
      ::close(fd);
      throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(error));
    }
  }
  // A file without a header may still be a PDF that qpdf can repair; one
  // that qpdf cannot read is then no PDF rather than a damaged one.
  bool header = hasPdfHeader(fd);

  auto d = std::make_unique<Doc>();
  d->path = path;
  d->qpdf = std::make_unique<QPDF>();
  d->qpdf->setSuppressWarnings(true);
  try {
    // qpdf owns the file from here on and closes it when the document goes.
    std::FILE* handed = file;
    file = nullptr;
    d->qpdf->processFile(path.c_str(), handed, true, password.empty() ? nullptr : password.c_str());
    if (!d->qpdf->getRoot().isDictionary()) throw HostError(kErrDamaged, path + " is damaged: it has no catalog");
    // Reads every object once, in file order, as writing the file will need
    // to; the walk of the page tree then finds its objects already read
    // instead of seeking for each page.
    d->qpdf->fixDanglingReferences();
    d->pages = d->qpdf->getAllPages();
  } catch (...) {
    if (file != nullptr) std::fclose(file);
    FailureMapping mapping;
    mapping.passwordMessage =
        password.empty() ? path + " is encrypted and needs a password" : "the password does not open " + path;
    if (header) {
      mapping.qpdfDetailOnly = true;
      rethrowAsHostError(path + " is damaged beyond repair", mapping);
    }
    mapping.qpdfCode = mapping.otherCode = kErrNotPdf;
    mapping.contextOnly = true;
    rethrowAsHostError(path + " is not a PDF file", mapping);
  }
  d->encrypted = d->qpdf->isEncrypted();
  collectWarnings(*d);
  Doc& added = r.add(std::move(d));
  return reinterpret_cast<hostapi::Document>(static_cast<std::uintptr_t>(added.serial));
}

void closeDocument(Host& h, hostapi::Document doc) { registry(h).close(doc); }

std::int32_t pageCount(Host& h, hostapi::Document doc) {
  return static_cast<std::int32_t>(registry(h).doc(doc).pages.size());
}

const std::string& documentPath(Host& h, hostapi::Document doc) { return registry(h).doc(doc).path; }

std::vector<std::string> takeWarnings(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  collectWarnings(d);
  std::vector<std::string> out;
  out.swap(d.warningsPending);
  return out;
}

bool annotationsMayChange(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).doc(doc);
  if (!d.encrypted) return true;
  return d.qpdf->ownerPasswordMatched() || d.qpdf->allowModifyAnnotation();
}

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

// The temporary file of a save, in the target's folder. Unnamed (O_TMPFILE)
// where the file system allows it: nothing can stay behind, whatever ends
// the process. Otherwise a short hidden name that is removed on failure and,
// through the signal handlers, on SIGINT, SIGTERM and SIGHUP. Either way the
// name never grows with the target's, so a target whose name is as long as
// the file system allows can still be replaced.
class TempFile {
 public:
  TempFile(const fs::path& folder, mode_t mode, bool unnamed, const std::string& target) : folder_(folder) {
    dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) throw HostError(kErrFileOpen, "cannot write " + target + ": " + std::strerror(errno));
    if (unnamed) {
      fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
      // Kept for errors the file system answers when it has no unnamed files.
      if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        throw HostError(kErrFileOpen, "cannot write " + target + ": " + std::strerror(errno));
    }
    if (fd_ < 0) {
      std::string pattern = (folder / ".qm-XXXXXX").string();
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ < 0) throw HostError(kErrFileOpen, "cannot write " + target + ": " + std::strerror(errno));
      name_ = name.data();
      setPending(name_);
    }
    // The new file gets the old one's permissions, or the usual ones for a new file.
    if (::fchmod(fd_, mode) != 0)
      throw HostError(kErrWriteFailed, "cannot write " + target + ": " + std::strerror(errno));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
    clearPending();
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  bool named() const { return !name_.empty(); }

  // Puts the complete, synced file in place of the target: an unnamed file
  // gets a short hidden name first (a link cannot replace a file), then the
  // name is renamed onto the target. Closes the file.
  void replace(const fs::path& target, const std::string& shown) {
    if (name_.empty()) linkUnnamed(shown);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
      throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(errno));
    if (::rename(name_.c_str(), target.c_str()) != 0)
      throw HostError(kErrWriteFailed, "cannot write " + shown + ": " + std::strerror(errno));
    name_.clear();
    clearPending();
    // The rename is done; a folder that cannot be synced leaves it to the system.
    ::fsync(dirFd_);
  }

 private:
  void linkUnnamed(const std::string& shown) {
    char fdPath[64];
    std::snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd_);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      std::string leaf = ".qm-" + uniqueSuffix(attempt);
      std::string name = (folder_ / leaf).string();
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

  static std::string uniqueSuffix(unsigned attempt) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long v = static_cast<unsigned long long>(now.tv_nsec) ^
                           (static_cast<unsigned long long>(::getpid()) << 20) ^ (attempt * 7919ull);
    std::string out;
    for (int i = 0; i < 6; ++i, v /= 36) out.push_back(kDigits[v % 36]);
    return out;
  }

  fs::path folder_;
  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;  // set while the file has a name
};

}  // namespace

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

const char* fileKind(unsigned mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a link";
  return "not a regular file";
}

std::string checkSaveTarget(const std::string& targetArg, const std::string& source, bool replaceSource) {
  std::error_code ec;
  fs::path target(targetArg);
  // Saving onto a link replaces the file it points to, not the link.
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::canonical(target, ec);
    if (ec)
      throw HostError(kErrFileOpen, "cannot write " + targetArg + ": it is a link to " +
                                        fs::read_symlink(target, ec).string() + ", which does not exist");
    target = resolved;
  }
  // Only a regular file is replaced: a device or FIFO stays what it is.
  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode))
    throw HostError(kErrFileOpen, "cannot write " + targetArg + ": it is a folder; name a file in it");
  if (exists && !S_ISREG(old.st_mode))
    throw HostError(kErrFileOpen, "cannot write " + targetArg + ": it is " + fileKind(old.st_mode) +
                                      "; only a regular file is replaced");
  if (!replaceSource && exists && fs::exists(source, ec) && fs::equivalent(target, fs::path(source), ec))
    throw HostError(kErrBadParameter, "will not save over the document's own file " + targetArg);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec))
    throw HostError(kErrFileOpen, "cannot write " + targetArg + ": " + folder.string() +
                                      (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
  return target.string();
}

void saveDocument(Host& h, hostapi::Document doc, const std::string& targetArg, const SaveOptions& options) {
  Doc& d = registry(h).doc(doc);
  fs::path target(checkSaveTarget(targetArg, d.path, options.replaceSource));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;

  if (options.mode == SaveMode::kIncremental) {
    std::string why;
    if (!incrementalPossible(d, why))
      throw HostError(kErrBadParameter, "cannot save " + targetArg + " incrementally: " + why);
  }
  try {
    buildAppearances(d);
  } catch (...) {
    rethrowAsHostError("cannot save " + targetArg);
  }

  mode_t mode;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  TempFile temp(folder, mode, !options.namedTemporary, targetArg);
  try {
    // Messages name the target: the temporary file means nothing to the user.
    CheckedFile file(temp.fd(), targetArg, options.failWriteAfter, /*closes=*/false);
    if (options.mode == SaveMode::kIncremental) {
      writeIncremental(d, file);
      file.sync();
    } else {
      CheckedPipeline pipeline(file);
      QPDFWriter writer(*d.qpdf);
      writer.setOutputPipeline(&pipeline);
      // Streams pass through as they are; new appearance streams stay as written.
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
      // The same document and run give the same file, byte for byte (qpdf
      // cannot make an encrypted file's /ID from its contents).
      if (!d.encrypted) writer.setDeterministicID(true);
      if (options.progress)
        writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(options.progress));
      writer.write();
      file.sync();
    }
  } catch (...) {
    FailureMapping mapping;
    mapping.otherCode = kErrWriteFailed;
    rethrowAsHostError("cannot save " + targetArg, mapping);
  }
  collectWarnings(d);
  checkWrittenPdf(temp.fd(), targetArg);
  temp.replace(target, targetArg);
}

}  // namespace host::pdf
