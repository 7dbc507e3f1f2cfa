// Opening and saving documents.
#include "host/pdf/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "host/pdf/failures.h"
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

bool hasPdfHeader(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buffer[kHeaderWindow];
  std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
  std::fclose(f);
  std::string_view head(buffer, n);
  return head.find("%PDF-") != std::string_view::npos;
}

}  // namespace

hostapi::Document openDocument(Host& h, const std::string& path, const std::string& password) {
  Registry& r = registry(h);
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw HostError(kErrFileOpen, "cannot open " + path + ": it is a folder");
  if (::access(path.c_str(), R_OK) != 0)
    throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(errno));
  // A file without a header may still be a PDF that qpdf can repair; one
  // that qpdf cannot read is then no PDF rather than a damaged one.
  bool header = hasPdfHeader(path);

  auto d = std::make_unique<Doc>();
  d->path = path;
  d->qpdf = std::make_unique<QPDF>();
  d->qpdf->setSuppressWarnings(true);
  try {
    d->qpdf->processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    if (!d->qpdf->getRoot().isDictionary()) throw HostError(kErrDamaged, path + " is damaged: it has no catalog");
    // Reads every object once, in file order, as writing the file will need
    // to; the walk of the page tree then finds its objects already read
    // instead of seeking for each page.
    d->qpdf->fixDanglingReferences();
    d->pages = d->qpdf->getAllPages();
  } catch (...) {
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

namespace {

// A temporary file beside the target; removed unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty() && !keep) ::unlink(path.c_str());
  }
};

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename is done; a folder that cannot be synced leaves it to the system.
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void saveDocument(Host& h, hostapi::Document doc, const std::string& targetArg, const SaveOptions& options) {
  Doc& d = registry(h).doc(doc);
  std::error_code ec;
  fs::path target(targetArg);
  // Saving onto a link replaces the file it points to, not the link.
  if (fs::is_symlink(target, ec)) target = fs::canonical(target, ec);
  if (!options.replaceSource && fs::exists(target, ec) && fs::equivalent(target, fs::path(d.path), ec))
    throw HostError(kErrBadParameter, "will not save over the document's own file " + targetArg);
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec))
    throw HostError(kErrFileOpen, "cannot write " + targetArg + ": " + folder.string() +
                                      (fs::exists(folder, ec) ? " is not a folder" : " does not exist"));
  if (fs::is_directory(target, ec)) throw HostError(kErrFileOpen, "cannot write " + targetArg + ": it is a folder");

  try {
    buildAppearances(d);
  } catch (...) {
    rethrowAsHostError("cannot save " + targetArg);
  }

  TempFile temp;
  {
    std::string pattern = (folder / ("." + target.filename().string() + ".qm-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    temp.fd = ::mkstemp(name.data());
    if (temp.fd < 0) throw HostError(kErrFileOpen, "cannot write " + targetArg + ": " + std::strerror(errno));
    temp.path = name.data();
  }
  // The new file gets the old one's permissions, or the usual ones for a new file.
  struct stat old;
  mode_t mode;
  if (::stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(temp.fd, mode) != 0)
    throw HostError(kErrWriteFailed, "cannot write " + targetArg + ": " + std::strerror(errno));

  try {
    CheckedFile file(temp.fd, temp.path, options.failWriteAfter);
    temp.fd = -1;  // the checked file closes it now
    CheckedPipeline pipeline(file);
    QPDFWriter writer(*d.qpdf);
    writer.setOutputPipeline(&pipeline);
    // Streams pass through as they are; new appearance streams stay as written.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    if (options.progress)
      writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(options.progress));
    writer.write();
    file.sync();
    file.close();
  } catch (...) {
    FailureMapping mapping;
    mapping.otherCode = kErrWriteFailed;
    rethrowAsHostError("cannot save " + targetArg, mapping);
  }
  collectWarnings(d);
  checkWrittenPdf(temp.path);
  if (::rename(temp.path.c_str(), target.c_str()) != 0)
    throw HostError(kErrWriteFailed, "cannot write " + targetArg + ": " + std::strerror(errno));
  temp.keep = true;
  syncFolder(folder.string());
}

}  // namespace host::pdf
