// Opening and saving documents.
#include "host/pdf/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <unordered_set>
#include <vector>

#include "host/core/temp_file.h"
#include "host/pdf/failures.h"
#include "host/pdf/file_identifier.h"
#include "host/pdf/file_source.h"
#include "host/pdf/incremental.h"
#include "host/pdf/light_pages.h"
#include "host/pdf/output.h"
#include "host/pdf/page_edit.h"
#include "host/pdf/registry.h"
#include "host/pdf/written_stamps.h"

namespace host::pdf {

namespace fs = std::filesystem;

namespace {

// qpdf, like viewers, accepts a header anywhere in the first kilobyte.
constexpr std::size_t kHeaderWindow = 1024;

// qpdf's warnings decide whether it repaired the file: damage it read past
// or rebuilt (a cross-reference section reconstructed, an object not where
// the table says), at open or when an object was first read, means the
// file's offsets are not to be trusted.
void collectWarnings(Doc& d) {
  for (const QPDFExc& w : d.qpdf->getWarnings()) {
    if (w.getErrorCode() == qpdf_e_damaged_pdf) d.repaired = true;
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

// A page tree deeper than this is taken for a loop.
constexpr int kDeepestPageTree = 256;

// Takes out of the page tree every kid that is not a dictionary (a number,
// a string, an array, a reference to nothing): qpdf would keep it as a page
// that is none, and every reader after it would warn. The /Count of each
// node above a dropped kid is made the number of pages it holds. Returns how
// many kids were dropped; `changed` gets the objects written to.
int dropKidsThatAreNoPages(QPDFObjectHandle node, int depth, std::unordered_set<int>& seen,
                           std::vector<QPDFObjGen>& changed, long long& pages) {
  pages = 0;
  QPDFObjectHandle kids = keyOf(node, "/Kids");
  if (!kids.isArray()) {
    pages = 1;
    return 0;
  }
  if (depth > kDeepestPageTree) return 0;
  int dropped = 0;
  std::vector<QPDFObjectHandle> kept;
  for (const QPDFObjectHandle& kid : kids.getArrayAsVector()) {
    QPDFObjectHandle k = kid;
    if (!k.isDictionary()) {
      ++dropped;
      continue;
    }
    kept.push_back(kid);
    // A kid met twice is qpdf's to report; it is not walked again.
    if (k.isIndirect() && !seen.insert(k.getObjectID()).second) continue;
    long long under = 0;
    dropped += dropKidsThatAreNoPages(k, depth + 1, seen, changed, under);
    pages += under;
  }
  if (dropped == 0) return 0;
  if (kept.size() != static_cast<std::size_t>(kids.getArrayNItems())) {
    kids.setArrayFromVector(kept);
    changed.push_back(kids.isIndirect() ? kids.getObjGen() : node.getObjGen());
  }
  QPDFObjectHandle count = keyOf(node, "/Count");
  if (!count.isInteger() || count.getIntValue() != pages) {
    node.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
    changed.push_back(node.getObjGen());
  }
  return dropped;
}

}  // namespace

hostapi::Document openDocument(Host& h, const std::string& path, const std::string& password, bool fewAnnotations) {
  OpenFor purpose;
  purpose.fewAnnotations = fewAnnotations;
  return openDocument(h, path, password, purpose);
}

hostapi::Document openDocument(Host& h, const std::string& path, const std::string& password, const OpenFor& purpose) {
  Registry& r = registry(h);
  // Opened without waiting, so that a FIFO with no writer cannot block; only
  // a regular file is read, on the descriptor that was checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(errno));
  long long size = 0;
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
    if (error != 0) {
      ::close(fd);
      throw HostError(kErrFileOpen, "cannot open " + path + ": " + std::strerror(error));
    }
    size = static_cast<long long>(info.st_size);
  }
  // A file without a header may still be a PDF that qpdf can repair; one
  // that qpdf cannot read is then no PDF rather than a damaged one.
  bool header = hasPdfHeader(fd);

  // A descriptor of the same file for the light page reader.
  struct Duplicate {
    int fd;
    ~Duplicate() {
      if (fd >= 0) ::close(fd);
    }
  } mapped{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};

  auto d = std::make_unique<Doc>();
  d->path = path;
  int droppedKids = 0;
  std::vector<QPDFObjGen> treeChanged;
  d->qpdf = std::make_unique<QPDF>();
  d->qpdf->setSuppressWarnings(true);
  try {
    // qpdf owns the descriptor from here on, through the source that closes
    // it when the document goes.
    auto source = std::make_shared<FileSource>(fd, path, size);
    d->fileFd = source->fd();
    d->source = source.get();
    fd = -1;
    d->qpdf->processInputSource(source, password.empty() ? nullptr : password.c_str());
    if (!d->qpdf->getRoot().isDictionary()) throw HostError(kErrDamaged, path + " is damaged: it has no catalog");
    // Only the pages are read now; every other object when something asks
    // for it (a full save reads them all, an update only what changed). A
    // file qpdf read without damage has its pages read from its bytes by the
    // light reader; any other, or on any doubt of that reader, qpdf walks them.
    if (d->qpdf->isEncrypted())
      d->lightDoubt = "the file is encrypted";
    else if (lightPagesAllowed() && mapped.fd >= 0) {
      collectWarnings(*d);
      if (!d->repaired)
        d->pagesReadLightly =
            readPagesLightly(*d, mapped.fd, purpose.fewAnnotations, !purpose.deletingPages, d->lightDoubt);
    }
    if (!d->pagesReadLightly) {
      QPDFObjectHandle tree = keyOf(d->qpdf->getRoot(), "/Pages");
      if (tree.isDictionary()) {
        std::unordered_set<int> seen;
        if (tree.isIndirect()) seen.insert(tree.getObjectID());
        long long pages = 0;
        droppedKids = dropKidsThatAreNoPages(tree, 0, seen, treeChanged, pages);
      }
      d->pages = d->qpdf->getAllPages();
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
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
  if (d->encrypted) d->password = password;
  collectWarnings(*d);
  Doc& added = r.add(std::move(d));
  if (droppedKids > 0) {
    for (const QPDFObjGen& og : treeChanged) noteChanged(added, og);
    added.warningsPending.push_back(
        "the page tree of " + path + " lists " + std::to_string(droppedKids) +
        (droppedKids == 1 ? " entry that is not a page; it is" : " entries that are not pages; they are") +
        " left out of the saved document");
  }
  return reinterpret_cast<hostapi::Document>(static_cast<std::uintptr_t>(added.serial));
}

void closeDocument(Host& h, hostapi::Document doc) { registry(h).close(doc); }

std::int32_t pageCount(Host& h, hostapi::Document doc) {
  return static_cast<std::int32_t>(registry(h).docKeepingStamps(doc).pages.size());
}

const std::string& documentPath(Host& h, hostapi::Document doc) { return registry(h).docKeepingStamps(doc).path; }

std::string pageReader(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).docKeepingStamps(doc);
  if (d.pagesReadLightly) return "light";
  return d.lightDoubt.empty() ? "qpdf" : "qpdf (" + d.lightDoubt + ")";
}

std::vector<std::string> takeWarnings(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).docKeepingStamps(doc);
  collectWarnings(d);
  std::vector<std::string> out;
  out.swap(d.warningsPending);
  return out;
}

bool annotationsMayChange(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).docKeepingStamps(doc);
  if (!d.encrypted) return true;
  return d.qpdf->ownerPasswordMatched() || d.qpdf->allowModifyAnnotation();
}

bool pagesMayBeDeleted(Host& h, hostapi::Document doc) {
  Doc& d = registry(h).docKeepingStamps(doc);
  if (!d.encrypted) return true;
  return d.qpdf->ownerPasswordMatched() || (d.qpdf->allowModifyAssembly() && d.qpdf->allowModifyOther());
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

namespace {

// A full save of a file qpdf repaired, or of an encrypted one, is read once
// more, as the next open reads it, and refused when it would not open: a
// repair can leave a file without a catalog, and qpdf writes an encryption
// dictionary its own reader takes otherwise (a key length that is no whole
// number of bytes). No save reports success with a file nothing opens.
void opensAgain(int fd, const std::string& target, const Doc& d) {
  std::string why;
  try {
    struct stat info;
    int copy = ::fstat(fd, &info) == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0) throw std::runtime_error(std::strerror(errno));
    auto source = std::make_shared<FileSource>(copy, target, static_cast<long long>(info.st_size));
    QPDF q;
    q.setSuppressWarnings(true);
    q.processInputSource(source, d.password.empty() ? nullptr : d.password.c_str());
    if (!q.getRoot().isDictionary())
      why = "it has no catalog";
    else
      q.getAllPages();  // as the next open walks them
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (why.empty()) return;
  throw HostError(kErrDamaged, "cannot save " + target + ": " +
                                   (d.repaired ? "the damage qpdf repaired leaves a file that would not open again ("
                                               : "the file written would not open again (") +
                                   why + ")");
}

}  // namespace

void saveDocument(Host& h, hostapi::Document doc, const std::string& targetArg, const SaveOptions& options) {
  // An update writes held stamps from their records; qpdf's writer needs objects.
  Doc& d = registry(h).docKeepingStamps(doc);
  // A full save releases each held stamp again once it is written.
  std::optional<WrittenStamps> written;
  if (options.mode != SaveMode::kIncremental) {
    written.emplace(d);
    materializeHeld(d);
  }
  fs::path target(checkSaveTarget(targetArg, d.path, options.replaceSource));
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  if (options.mode == SaveMode::kIncremental) {
    std::string why;
    collectWarnings(d);
    if (!incrementalPossible(d, why))
      throw HostError(kErrBadParameter, "cannot save " + targetArg + " incrementally: " + why);
  }
  try {
    settleDeletedPages(d, options.mode == SaveMode::kIncremental);
    d.hostWritesStreams = options.mode == SaveMode::kIncremental;
    buildAppearances(d);
    if (written) written->watch();
  } catch (...) {
    rethrowAsHostError("cannot save " + targetArg);
  }

  TempFile temp(folder.string(), replacementMode(target.string()), !options.namedTemporary, targetArg);
  try {
    // Messages name the target: the temporary file means nothing to the user.
    CheckedFile file(temp.fd(), targetArg, options.failWriteAfter, /*closes=*/false);
    if (options.mode == SaveMode::kIncremental) {
      writeIncremental(d, file);
      file.sync();
    } else {
      CheckedPipeline checked(file);
      // The same document and run give the same file, byte for byte: the
      // /ID is made from the bytes written (file_identifier.h). An
      // encrypted file's is qpdf's own: its keys depend on it.
      IdentifyingPipeline identifying(&checked);
      // A file qpdf read in the clear whose trailer still names an
      // encryption dictionary (a damaged one qpdf rebuilt) is written without
      // it: copied, the key would claim that the clear data are encrypted,
      // and the saved file would not open again.
      if (!d.encrypted && d.qpdf->getTrailer().hasKey("/Encrypt")) d.qpdf->getTrailer().removeKey("/Encrypt");
      QPDFWriter writer(*d.qpdf);
      writer.setOutputPipeline(d.encrypted ? static_cast<Pipeline*>(&checked) : &identifying);
      // Streams pass through as they are; new appearance streams stay as written.
      writer.setCompressStreams(false);
      writer.setDecodeLevel(qpdf_dl_none);
      if (!d.encrypted) writer.setStaticID(true);
      if (options.progress)
        writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(options.progress));
      writer.write();
      written->finish();
      file.sync();
      if (!d.encrypted) {
        QPDFObjectHandle id = keyOf(d.qpdf->getTrailer(), "/ID");
        QPDFObjectHandle own =
            id.isArray() && id.getArrayNItems() > 0 ? id.getArrayItem(0) : QPDFObjectHandle::newNull();
        std::string ownBytes = own.isString() ? own.getStringValue() : std::string();
        putIdentifier(temp.fd(), targetArg, identifying.identifier(), own.isString() ? &ownBytes : nullptr);
      }
    }
  } catch (...) {
    FailureMapping mapping;
    mapping.otherCode = kErrWriteFailed;
    rethrowAsHostError("cannot save " + targetArg, mapping);
  }
  collectWarnings(d);
  checkWrittenPdf(temp.fd(), targetArg);
  if ((d.repaired || d.encrypted) && options.mode != SaveMode::kIncremental) opensAgain(temp.fd(), targetArg, d);
  temp.replace(target.string(), targetArg);
}

}  // namespace host::pdf
