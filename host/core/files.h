// The host's file system: path objects, files opened for the plug-in's
// reports, the files documents were opened from, and the drive letters
// mapped onto folders. Open files are counted like held pages.
//
// Paths have two forms: the host's own (a path of the machine the host runs
// on) and the device-independent text the plug-in sees, drive letter first
// and '/' between parts ("/C/Docs/plan.pdf"). A drive letter stands for a
// folder: C for "/" by default, any letter for a folder a test or the tool
// maps. Texts in either form, "/C/Docs/plan.pdf" or "C:\Docs\plan.pdf",
// resolve through the mapping.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/entries.h"

namespace host {

class Host;

class Files {
 public:
  Files();
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // --- drives ---
  // Maps a drive letter (either case) onto a host folder; replaces a mapping.
  void mapDrive(char letter, const std::string& folder);
  void unmapDrive(char letter);
  // The host path a device-independent or drive-letter text names; nothing
  // for a text in neither form or on a letter that is not mapped.
  std::optional<std::string> resolve(const std::string& text) const;
  // The device-independent text of a host path: the drive whose folder holds
  // it (the longest such folder); nothing when none does.
  std::optional<std::string> independentText(const std::string& hostPath) const;

  // --- path objects ---
  hostapi::Path makePath(const std::string& hostPath);
  const std::string& pathOf(hostapi::Path path) const;  // throws HostError(kErrBadHandle)
  void releasePath(hostapi::Path path);                 // throws HostError(kErrBadHandle)
  int livePaths() const { return livePaths_; }

  // --- files ---
  // The file object of a document's file: made once per host path, not held.
  hostapi::File documentFile(const std::string& hostPath);
  // Opens a file; 0 and the handle, or an error code. Only a regular file is
  // read or replaced: a link, FIFO, device or folder at the name is neither
  // followed nor replaced (kErrFileOpen, and the refusal is kept for
  // refusedFiles). Writing goes to a temporary file in the same folder that
  // close puts in place of the named one, so that file stays whole until
  // then and a file written by a run that never closed it is not there at
  // all. Writing starts the file empty.
  std::int32_t open(const std::string& hostPath, std::uint16_t mode, hostapi::File& out);
  // Appends bytes; throws HostError(kErrWriteFailed) when they cannot be written.
  void write(hostapi::File file, const char* bytes, std::size_t count);
  // Closes an open file and, for a written one, puts it in place; throws
  // HostError(kErrWriteFailed) when what it held cannot be written or put in
  // place (the file is closed all the same, and the named file is as it was).
  void close(hostapi::File file);
  const std::string& fileOf(hostapi::File file) const;  // throws HostError(kErrBadHandle)
  // A handle the host gave out for writing and that has been closed since.
  bool closedHandle(hostapi::File file) const;
  int openFiles() const { return openFiles_; }
  // The host paths of the files opened so far (not documents' files), in order.
  std::vector<std::string> openedFiles() const;
  // The files that could not be opened or put in place for writing, and why
  // ("it is a link"), in order.
  struct Refusal {
    std::string hostPath;
    std::string why;
  };
  const std::vector<Refusal>& refusedFiles() const { return refused_; }

  // Test control: every write fails once this many bytes have been written
  // through the file system in all (-1: never), as on a full disk.
  void failWritesAfter(long long bytes) { failWritesAfter_ = bytes; }

 private:
  struct PathRec {
    std::string hostPath;
    bool live = false;
  };
  struct Replacement;  // the temporary file a written file goes to
  struct FileRec {
    FileRec();
    FileRec(FileRec&&) noexcept;
    FileRec& operator=(FileRec&&) noexcept;
    ~FileRec();
    std::string hostPath;
    std::FILE* stream = nullptr;  // null for a document's file
    std::unique_ptr<Replacement> replacement;  // set while a written file is open
    bool document = false;
    bool open = false;
  };
  std::int32_t refuse(const std::string& hostPath, const std::string& why);
  FileRec& fileRec(hostapi::File file);
  const FileRec& fileRec(hostapi::File file) const;

  std::map<char, std::string> drives_;  // upper-case letter -> host folder
  std::vector<PathRec> paths_;          // path handle - 1
  std::vector<FileRec> files_;          // file handle - 1
  std::vector<Refusal> refused_;
  int livePaths_ = 0;
  int openFiles_ = 0;
  long long written_ = 0;
  long long failWritesAfter_ = -1;
};

// Registers the file entries of AcroSupport on a host. The document layer
// registers PDModel.docFile, which hands out documentFile.
void installFileEntries(Host& host);

}  // namespace host
