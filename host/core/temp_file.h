// A file written beside its target and put in place by one rename, so that
// the old file stays whole until the new one is complete: saves of documents
// and the plug-in's report files both go through it. POSIX only; the Windows
// test host writes its reports directly (host/core/files.cpp).
#pragma once

#include <string>

namespace host {

#if !defined(_WIN32)

// The temporary file, in the target's folder. Unnamed (O_TMPFILE) where the
// file system allows it: nothing can stay behind, whatever ends the process.
// Otherwise a short hidden name that is removed on failure and, through the
// signal handlers, on SIGINT, SIGTERM and SIGHUP. Either way the name never
// grows with the target's, so a target whose name is as long as the file
// system allows can still be replaced. Throws HostError(kErrFileOpen) naming
// `shown` when the folder cannot hold it.
class TempFile {
 public:
  TempFile(const std::string& folder, unsigned mode, bool unnamed, const std::string& shown);
  ~TempFile();  // an unfinished file goes
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  bool named() const { return !name_.empty(); }

  // Puts the complete, synced file in place of the target: an unnamed file
  // gets a short hidden name first (a link cannot replace a file), then the
  // name is renamed onto the target. Closes the file. Throws
  // HostError(kErrWriteFailed) naming `shown`.
  void replace(const std::string& target, const std::string& shown);

 private:
  void linkUnnamed(const std::string& shown);
  void discard();  // closes and removes what is left

  std::string folder_;
  int dirFd_ = -1;
  int fd_ = -1;
  std::string name_;  // set while the file has a name
};

// The permissions a file written in place of `target` gets: the old file's,
// or the usual ones for a new file (0666 less the umask).
unsigned replacementMode(const std::string& target);

#endif

// Installs handlers for SIGINT, SIGTERM and SIGHUP (unless ignored) that
// remove the named temporary file of a save in progress and then end the
// process by the same signal. A save into an unnamed file needs none; this is
// for file systems without them. Call once, early, in a program that saves.
// Does nothing on Windows.
void removeUnfinishedSaveOnSignals();

}  // namespace host
