// The file system: drive letters onto folders, path objects, open files, and
// the AcroSupport entries on them.
#include "host/core/files.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "host/core/entry_args.h"
#include "host/core/host.h"
#include "host/core/temp_file.h"
#include "host/core/entry_owners.h"

#if !defined(_WIN32)
#include <unistd.h>

#include <cerrno>
#endif

namespace host {

namespace {

using namespace hostapi;

// A host path with '/' between parts and no '/' at its end (but "/" itself).
std::string normalised(std::string path) {
#if defined(_WIN32)
  // Done for Windows alone: elsewhere a backslash is an ordinary character of a file name and has
  // to stay.
  for (char& c : path)
    if (c == '\\') c = '/';
#endif
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The cast matters: the <cctype> functions are undefined for a negative char, which a non-ASCII
// byte can be.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A handle is the record's index plus one, so record 0 gets handle 1 and a null handle stands for
// no record.
template <class Handle>
Handle handleOf(std::size_t index) {
  return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(index + 1));
}
// For a null handle the subtraction wraps to the largest size_t; callers test the result against
// the vector's size before they index with it.
template <class Handle>
std::size_t indexOf(Handle h) {
  return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(h)) - 1;
}

}  // namespace

// Drive C stands for the root folder until something maps it elsewhere.
#if defined(_WIN32)
Files::Files() : drives_{{'C', std::string("C:/")}} {}
#else
Files::Files() : drives_{{'C', std::string("/")}} {}
#endif

// Closes streams without putting anything in place, so the name a still open written file was
// meant for keeps what it had. The streams go first, before the records drop their temporary
// files: Windows will not remove a file that is still open.
Files::~Files() {
  for (FileRec& f : files_)
    if (f.open && f.stream != nullptr) std::fclose(f.stream);
}

// Bad input throws std::invalid_argument, not HostError; translateCurrentException would turn it
// into kErrGeneral.
void Files::mapDrive(char letter, const std::string& folder) {
  if (!isLetter(letter)) throw std::invalid_argument("a drive is a letter");
  // Letters are stored in upper case, as resolve looks them up, so mapping 'd' and then 'D' leaves
  // one entry with the second folder.
  drives_[upper(letter)] = normalised(folder);
}

void Files::unmapDrive(char letter) { drives_.erase(upper(letter)); }

// Splits the text into a letter and a tail and joins the tail to the letter's folder. With D on
// "/data", both "/D/a/b.pdf" and "d:\a\b.pdf" give "/data/a/b.pdf", and "/D" alone gives "/data".
// The result need not exist on disk.
std::optional<std::string> Files::resolve(const std::string& text) const {
  char letter = 0;
  std::size_t rest = 0;
  // The letter must end the text or be followed by '/', so "/Cat/x" is not read as drive C.
  if (text.size() >= 2 && text[0] == '/' && isLetter(text[1]) && (text.size() == 2 || text[2] == '/')) {
    letter = upper(text[1]);  // "/C/Docs/plan.pdf"
    rest = 3;
  } else if (text.size() >= 2 && isLetter(text[0]) && text[1] == ':' &&
             (text.size() == 2 || text[2] == '\\' || text[2] == '/')) {
    letter = upper(text[0]);  // "C:\Docs\plan.pdf"
    rest = 3;
  } else {
    return std::nullopt;
  }
  auto drive = drives_.find(letter);
  if (drive == drives_.end()) return std::nullopt;
  // For a two-character text such as "/C" or "C:", rest is 3 and lies past the end, where substr
  // would throw; the tail is then empty.
  std::string tail = rest < text.size() ? text.substr(rest) : std::string();
  for (char& c : tail)
    if (c == '\\') c = '/';
  std::string path = drive->second;
  if (tail.empty()) return path;
  // A root folder such as "/" already ends in a slash; other folders lost theirs in normalised and
  // need one here.
  if (path.back() != '/') path += '/';
  return path + tail;
}

// The reverse of resolve. With C on "/" and D on "/data", "/data/a.pdf" lies in both folders; D's
// is longer, so the text is "/D/a.pdf".
std::optional<std::string> Files::independentText(const std::string& hostPathArg) const {
  std::string hostPath = normalised(hostPathArg);
  const std::pair<const char, std::string>* best = nullptr;
  for (const auto& drive : drives_) {
    const std::string& folder = drive.second;
    // A prefix match must end at a part boundary: "/data2/a.pdf" starts with "/data" but has '2'
    // where the slash should be, so it is not inside.
    bool inside = folder == "/" ? (!hostPath.empty() && hostPath[0] == '/')
                                : (hostPath == folder || (hostPath.size() > folder.size() &&
                                                          hostPath.compare(0, folder.size(), folder) == 0 &&
                                                          (folder.back() == '/' || hostPath[folder.size()] == '/')));
    // The comparison is strict, so when two letters share a folder the alphabetically first one
    // wins, the map being walked in letter order.
    if (inside && (best == nullptr || folder.size() > best->second.size())) best = &drive;
  }
  if (best == nullptr) return std::nullopt;
  // Cuts the folder off, then the slashes left in front. A path equal to the folder leaves an
  // empty tail and gives "/D/", which resolve turns back into the folder.
  std::string tail = hostPath.substr(best->second.size());
  while (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
  std::string text = "/";
  text += best->first;
  text += '/';
  return text + tail;
}

// Each call makes a new object, even for a path that already has one, and nothing checks that the
// path exists. The holder gives it back through releasePath, which lowers the live count.
hostapi::Path Files::makePath(const std::string& hostPath) {
  paths_.push_back({hostPath, true});
  ++livePaths_;
  return handleOf<hostapi::Path>(paths_.size() - 1);
}

// Refuses null, out-of-range and released handles alike. The reference points into paths_, so it
// must not be kept across a makePath, which may move the records.
const std::string& Files::pathOf(hostapi::Path path) const {
  std::size_t i = indexOf(path);
  if (path == nullptr || i >= paths_.size() || !paths_[i].live) throw HostError(kErrBadHandle, "unknown path object");
  return paths_[i].hostPath;
}

void Files::releasePath(hostapi::Path path) {
  pathOf(path);  // checks it
  // The record is marked, not erased: handles are positions, and erasing one would shift those
  // after it. A second release then fails in pathOf before the count changes.
  paths_[indexOf(path)].live = false;
  --livePaths_;
}

hostapi::File Files::documentFile(const std::string& hostPathArg) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(hostPathArg), ec);
  // Made absolute and cleaned by text alone, so "a/../b.pdf" and "b.pdf" share one file object;
  // links are not followed. If no absolute path can be formed, the text is used as given.
  std::string hostPath = ec ? hostPathArg : p.lexically_normal().generic_string();
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (files_[i].document && files_[i].hostPath == hostPath) return handleOf<hostapi::File>(i);
  FileRec rec;
  rec.hostPath = hostPath;
  // A document record has no stream and is not marked open: fileRec accepts it, write and close
  // refuse it, and openFiles_ does not count it.
  rec.document = true;
  files_.push_back(std::move(rec));
  return handleOf<hostapi::File>(files_.size() - 1);
}

namespace {

// What stands at a name that is not a regular file, for messages.
const char* kindOf(std::filesystem::file_type type) {
  using std::filesystem::file_type;
  switch (type) {
    // Reached because callers ask symlink_status, which describes the link itself; status would
    // describe its target.
    case file_type::symlink: return "a link";
    case file_type::directory: return "a folder";
    case file_type::fifo: return "a FIFO";
    case file_type::block:
    case file_type::character: return "a device";
    case file_type::socket: return "a socket";
    default: return "not a regular file";
  }
}

}  // namespace

#if !defined(_WIN32)
struct Files::Replacement {
  TempFile temp;
  Replacement(const std::string& folder, const std::string& target)
      : temp(folder, replacementMode(target), /*unnamed=*/true, target) {}
};
#else
// The Windows test host has no unnamed files: a name beside the target.
struct Files::Replacement {
  // Set once the temporary file exists and cleared after the rename, so the destructor removes a
  // leftover and nothing else.
  std::string name;
  ~Replacement() {
    std::error_code ec;
    if (!name.empty()) std::filesystem::remove(name, ec);
  }
};
#endif

// Defaulted here because Replacement is incomplete in the header, and unique_ptr needs the full
// type to destroy it. The noexcept moves let files_ grow by moving records, which cannot be
// copied.
Files::FileRec::FileRec() = default;
Files::FileRec::FileRec(FileRec&&) noexcept = default;
Files::FileRec& Files::FileRec::operator=(FileRec&&) noexcept = default;
Files::FileRec::~FileRec() = default;

// Keeps the reason for refusedFiles and returns the code, so that open can record and leave in one
// statement.
std::int32_t Files::refuse(const std::string& hostPath, const std::string& why) {
  refused_.push_back({hostPath, why});
  return kErrFileOpen;
}

// Checks the mode, then prepares either a temporary file for writing or the named file for
// reading. Failures it foresees come back as codes, and the record joins files_ last, so a failed
// open gives out no handle and counts nothing.
std::int32_t Files::open(const std::string& hostPath, std::uint16_t mode, hostapi::File& out) {
  out = nullptr;
  constexpr std::uint16_t kKnown = kFileModeRead | kFileModeWrite | kFileModeCreate;
  // Create alone is refused because it asks for neither reading nor writing. Create with read
  // passes, but the read branch ignores it.
  if ((mode & ~kKnown) != 0 || (mode & (kFileModeRead | kFileModeWrite)) == 0) return kErrBadParameter;
  std::error_code ec;
  std::filesystem::path p(hostPath);
  FileRec rec;
  rec.hostPath = hostPath;
  if (mode & kFileModeWrite) {
    // The name itself, not what a link there points to.
    std::filesystem::file_status status = std::filesystem::symlink_status(p, ec);
    bool exists = !ec && status.type() != std::filesystem::file_type::not_found;
    // A missing file may also be reported through ec and is no failure here; other errors, such as
    // a folder that may not be searched, are refused and kept.
    if (ec && ec != std::errc::no_such_file_or_directory) return refuse(hostPath, ec.message());
    if (exists && status.type() != std::filesystem::file_type::regular)
      return refuse(hostPath, std::string("it is ") + kindOf(status.type()) + "; only a regular file is replaced");
    // Returned without an entry in refused_, unlike the refusals above.
    if (!exists && !(mode & kFileModeCreate)) return kErrFileOpen;
    // A bare file name has no parent, so its folder is the current one. The temporary file must
    // share the target's folder, since a rename cannot cross file systems.
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    // Writing starts the file empty: nothing of an older, longer file stays.
    const char* how = (mode & kFileModeRead) ? "w+b" : "wb";
#if !defined(_WIN32)
    try {
      rec.replacement = std::make_unique<Replacement>(folder, hostPath);
    } catch (const HostError& e) {
      return refuse(hostPath, e.what());
    }
    // The stream gets a descriptor of its own: fclose in close ends that one, while the temporary
    // file's stays open for the fsync and the replacement.
    int fd = ::dup(rec.replacement->temp.fd());
    rec.stream = fd < 0 ? nullptr : ::fdopen(fd, how);
    if (rec.stream == nullptr) {
      // Saved first, because the close below may overwrite errno.
      int error = errno;
      if (fd >= 0) ::close(fd);
      return refuse(hostPath, std::strerror(error));
    }
#else
    rec.replacement = std::make_unique<Replacement>();
    // Tries "plan.txt.qm-0" to "plan.txt.qm-99" for "plan.txt", passing over names already taken,
    // and stops at the first that opens.
    for (int attempt = 0; attempt < 100 && rec.stream == nullptr; ++attempt) {
      std::string name = hostPath + ".qm-" + std::to_string(attempt);
      if (std::filesystem::exists(name, ec)) continue;
      rec.stream = std::fopen(name.c_str(), how);
      if (rec.stream != nullptr) rec.replacement->name = name;
    }
    if (rec.stream == nullptr) return refuse(hostPath, "no temporary file can be made beside it");
#endif
  } else {
    // Only a regular file is read (a folder, a device: refused).
    if (!std::filesystem::is_regular_file(p, ec)) return kErrFileOpen;
    rec.stream = std::fopen(hostPath.c_str(), "rb");
    if (rec.stream == nullptr) return kErrFileOpen;
  }
  rec.open = true;
  files_.push_back(std::move(rec));
  ++openFiles_;
  out = handleOf<hostapi::File>(files_.size() - 1);
  return kErrNone;
}

Files::FileRec& Files::fileRec(hostapi::File file) {
  // Reuses the const overload's check. Casting const away is allowed because this object is not
  // const here.
  return const_cast<FileRec&>(static_cast<const Files*>(this)->fileRec(file));
}

// Accepts open files and document files; a closed file's handle is unknown here. The reference
// points into files_ and may dangle once open or documentFile adds a record.
const Files::FileRec& Files::fileRec(hostapi::File file) const {
  std::size_t i = indexOf(file);
  if (file == nullptr || i >= files_.size() || !(files_[i].open || files_[i].document))
    throw HostError(kErrBadHandle, "unknown file");
  return files_[i];
}

const std::string& Files::fileOf(hostapi::File file) const { return fileRec(file).hostPath; }

// Works because closed records stay in files_, so a closed handle can be told from one never given
// out.
bool Files::closedHandle(hostapi::File file) const {
  std::size_t i = indexOf(file);
  return file != nullptr && i < files_.size() && !files_[i].open && !files_[i].document;
}

// Includes files closed since and files opened for reading; a failed open left no record to list.
std::vector<std::string> Files::openedFiles() const {
  std::vector<std::string> out;
  for (const FileRec& f : files_)
    if (!f.document) out.push_back(f.hostPath);
  return out;
}

void Files::write(hostapi::File file, const char* bytes, std::size_t count) {
  FileRec& f = fileRec(file);
  // This catches document files, which have no stream. A file opened for reading has one, and
  // fails at fwrite instead.
  if (f.stream == nullptr) throw HostError(kErrBadParameter, "the file is not open for writing");
  // Tested before any byte goes out, so a write passes or fails whole. With a limit of 10 and 8
  // written, 2 more bytes pass; 3 would make 11 and throw, leaving written_ at 8.
  if (failWritesAfter_ >= 0 && written_ + static_cast<long long>(count) > failWritesAfter_)
    throw HostError(kErrWriteFailed, "cannot write " + f.hostPath + ": the disk is full");
  // fwrite may only fill the stream's buffer, so a full disk can first show when close flushes it.
  if (count > 0 && std::fwrite(bytes, 1, count, f.stream) != count)
    throw HostError(kErrWriteFailed, "cannot write " + f.hostPath);
  written_ += static_cast<long long>(count);
}

// Closes the stream, then moves a written file's contents to its name. The order is flush, check
// the name, sync, replace, so a failure before the last step leaves the named file alone.
void Files::close(hostapi::File file) {
  FileRec& f = fileRec(file);
  if (f.document) throw HostError(kErrBadParameter, "a document's file is not the caller's to close");
  // Read before fclose, after which the stream may not be touched.
  bool failed = std::ferror(f.stream) != 0;
  // fclose stands left of the || so that it runs even when an earlier write had failed.
  failed = std::fclose(f.stream) != 0 || failed;
  // The record is marked closed before anything below can throw, so the count is right on every
  // path and a second close gets kErrBadHandle.
  f.stream = nullptr;
  f.open = false;
  --openFiles_;
  // Moved into a local so that the temporary file is let go on each way out, by return or by
  // exception.
  std::unique_ptr<Replacement> replacement = std::move(f.replacement);
  if (failed) throw HostError(kErrWriteFailed, "cannot write " + f.hostPath + ": it could not be closed whole");
  // Without a replacement the file was opened for reading, and there is nothing to put in place.
  if (replacement == nullptr) return;
  // Something put at the name since the open is not replaced either.
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::symlink_status(f.hostPath, ec);
  if (!ec && status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::regular) {
    std::string why = std::string("it is ") + kindOf(status.type()) + "; only a regular file is replaced";
    refused_.push_back({f.hostPath, why});
    throw HostError(kErrWriteFailed, "cannot write " + f.hostPath + ": " + why);
  }
#if !defined(_WIN32)
  // The data must reach the disk before the name points to it, or a crash could leave the name on
  // an incomplete file. A sync cut short by a signal is tried again.
  while (::fsync(replacement->temp.fd()) != 0)
    if (errno != EINTR) throw HostError(kErrWriteFailed, "cannot write " + f.hostPath + ": " + std::strerror(errno));
  try {
    replacement->temp.replace(f.hostPath, f.hostPath);
  } catch (const HostError& e) {
    // Kept for refusedFiles, then rethrown unchanged so that the caller gets the original code.
    refused_.push_back({f.hostPath, e.what()});
    throw;
  }
#else
  std::filesystem::rename(replacement->name, f.hostPath, ec);
  if (ec) {
    refused_.push_back({f.hostPath, ec.message()});
    throw HostError(kErrWriteFailed, "cannot write " + f.hostPath + ": " + ec.message());
  }
  // The name now belongs to no file of ours; left set, the destructor would try to remove whatever
  // stands there.
  replacement->name.clear();
#endif
}

namespace {

// The file system handle: one, the default.
FileSys const kDefaultFileSys = reinterpret_cast<FileSys>(static_cast<std::uintptr_t>(1));

// Null is accepted as the default file system.
void checkFileSys(FileSys fs) {
  if (fs != nullptr && fs != kDefaultFileSys) throw HostError(kErrBadHandle, "unknown file system");
}

FileSys AcroSupport_defaultFileSys() { return kDefaultFileSys; }

// Returns a block from the host's memory, counted as live until it is freed there, or null when no
// mapped drive holds the path.
char* AcroSupport_pathText(FileSys fs, Path path, Path base) {
  Host& h = Host::active();
  checkFileSys(fs);
  const std::string& hostPath = h.files().pathOf(path);
  if (base != nullptr) throw HostError(kErrBadParameter, "path texts relative to a base are not provided");
  std::optional<std::string> text = h.files().independentText(hostPath);
  if (!text) return nullptr;
  // One byte more than the text, for the terminating zero that the copy below takes along.
  char* block = static_cast<char*>(h.memory().alloc(static_cast<std::uint32_t>(text->size() + 1)));
  std::memcpy(block, text->c_str(), text->size() + 1);
  return block;
}

void AcroSupport_releasePath(FileSys fs, Path path) {
  checkFileSys(fs);
  Host::active().files().releasePath(path);
}

std::int32_t AcroSupport_fileOpen(FileSys fs, Path path, std::uint16_t mode, File* file) {
  Host& h = Host::active();
  checkFileSys(fs);
  if (file == nullptr) throw HostError(kErrBadParameter, "null file handle address");
  *file = nullptr;
  // Failures to open are returned as codes, while a bad path handle throws from pathOf.
  return h.files().open(h.files().pathOf(path), mode, *file);
}

void AcroSupport_fileClose(File file) {
  if (file == nullptr) return;
  Host::active().files().close(file);
}

// Writing to or asking about a handle after closing it is misuse (a real
// host may have given the handle to another file). A second close is not:
// a command whose close raised cannot tell whether the file was closed, and
// closes it again.
void noteUseAfterClose(Host& h, File file) {
  // Only notes the misuse; the call goes on and fails in fileRec with kErrBadHandle.
  if (h.files().closedHandle(file)) h.misuse().note("a file handle used after it was closed");
}

std::int32_t AcroSupport_fileWrite(File file, const char* bytes, std::int32_t count) {
  noteUseAfterClose(Host::active(), file);
  // Must come before the cast to size_t, where -1 would become an enormous count.
  if (count < 0) throw HostError(kErrBadParameter, "negative count");
  if (bytes == nullptr && count > 0) throw HostError(kErrBadParameter, "null bytes");
  Host::active().files().write(file, bytes, static_cast<std::size_t>(count));
  // The full count, since a short write has already thrown.
  return count;
}

Path AcroSupport_fileAcquirePath(File file) {
  noteUseAfterClose(Host::active(), file);
  Files& files = Host::active().files();
  // Makes a new path object that the caller has to release. The name's reference stays good
  // meanwhile: it points into files_, and makePath grows paths_.
  return files.makePath(files.fileOf(file));
}

Path AcroSupport_createPath(FileSys fs, Atom type, const char* spec, const void* mustBeNull) {
  Host& h = Host::active();
  checkFileSys(fs);
  const std::string* typeName = h.atoms().text(type);
  // text gives null for an atom that was never made, so that is tested before the comparison.
  if (typeName == nullptr || *typeName != "Cstring") throw HostError(kErrBadParameter, "unknown path type");
  std::string text = textArg(spec, "path text");
  if (mustBeNull != nullptr) throw HostError(kErrBadParameter, "the last argument must be null");
  std::optional<std::string> hostPath = h.files().resolve(text);
  // Either the text is in neither form or its letter is not mapped; resolve does not tell which.
  if (!hostPath) throw HostError(kErrBadParameter, "\"" + text + "\" names no drive of the host");
  return h.files().makePath(*hostPath);
}

}  // namespace

void installFileEntries(Host& h) {
#define HOST_OWNS_Files(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host
