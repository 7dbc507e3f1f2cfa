// Documents of the stand-in host, on qpdf: opening a file, the table entries
// that work on documents, pages, annotations and low-level objects, and saving.
// This header names no qpdf type; host/pdf is the only place that includes qpdf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/core/temp_file.h"
#include "hostapi/types.h"

namespace host::pdf {

// Hangs the document registry on the host and registers the document entries.
// Call once per host, before opening a document.
void installPdfEntries(Host& host);

// Opens a PDF file, with a password for an encrypted one. Only a regular file
// is read (a FIFO or device is refused without blocking). Throws HostError:
// kErrFileOpen (missing, unreadable or not a regular file), kErrNotPdf (no PDF header, and
// nothing qpdf can read),
// kErrPassword (a password is needed or this one is wrong), kErrDamaged
// (qpdf cannot recover the file). A file that qpdf repairs opens, and its
// warnings wait in takeWarnings.
// `fewAnnotations` says that the caller will read few of the file's
// annotations: with pages read by the light reader (light_pages.h), those of
// held pages are then left in the file for qpdf to read when something asks
// for one, and a listing of them reads them from the file's bytes, instead
// of all being handed to qpdf at open. Only what costs what changes; the
// results are the same.
hostapi::Document openDocument(Host& host, const std::string& path, const std::string& password = std::string(),
                               bool fewAnnotations = false);
// What the caller will do with the document, so that open reads it the way
// that costs least for that; the results are the same either way.
struct OpenFor {
  bool fewAnnotations = false;  // as above
  // The caller deletes pages: a page held as a record would be made a qpdf
  // object then, read a second time, so the pages are handed over at open.
  bool deletingPages = false;
};
hostapi::Document openDocument(Host& host, const std::string& path, const std::string& password,
                               const OpenFor& purpose);
void closeDocument(Host& host, hostapi::Document doc);

std::int32_t pageCount(Host& host, hostapi::Document doc);
const std::string& documentPath(Host& host, hostapi::Document doc);

// Which reader read the document's pages: "light" (the file's own bytes),
// or "qpdf" with the light reader's doubt in parentheses when it had one.
std::string pageReader(Host& host, hostapi::Document doc);

// qpdf's warnings about the document that were not taken yet; each distinct
// text is handed out once over the document's life.
std::vector<std::string> takeWarnings(Host& host, hostapi::Document doc);

// Whether the document lets annotations be added, changed or removed: not
// encrypted, opened with the owner password, or its permissions allow it.
bool annotationsMayChange(Host& host, hostapi::Document doc);

// Whether pages may be deleted: not encrypted, opened with the owner
// password, or its permissions allow both assembling and modifying the
// document.
bool pagesMayBeDeleted(Host& host, hostapi::Document doc);

// A full save writes the whole document anew; an incremental one appends an
// update to the bytes of the file it was opened from, holding only what
// changed, so that signatures over those bytes stay valid.
enum class SaveMode { kFull, kIncremental };

struct SaveOptions {
  SaveMode mode = SaveMode::kFull;
  // Allows the target to be the file the document was opened from.
  bool replaceSource = false;
  // Test control: the write fails, as on a full disk, past this many bytes.
  long long failWriteAfter = -1;
  // Test control: a named temporary file even where the file system has
  // unnamed ones, as on file systems that lack them.
  bool namedTemporary = false;
  // Called with 0 to 100 as the write goes on, when set.
  std::function<void(int percent)> progress;
};

// What a file that is not a regular one is, for messages: "a FIFO", "a folder".
const char* fileKind(unsigned mode);

// The checks of a save's target that need no document, made by every save
// and by the tool before it opens anything: a link is followed to the file it
// points to, which is what gets replaced; only a regular file is replaced; the
// folder must exist; the source file is replaced only with replaceSource.
// Returns the path the save replaces or creates. Throws HostError:
// kErrFileOpen (a dangling link, a target that exists and is not a regular
// file, a missing folder), kErrBadParameter (the source without
// replaceSource).
std::string checkSaveTarget(const std::string& target, const std::string& source, bool replaceSource);

// Writes the document to target: an unnamed temporary file in the target's
// folder (or, where the file system has none, one with a short hidden name),
// every write, flush and close checked, synced to disk, its header and
// trailer read back, then put in place of the target in one rename. A link
// as target replaces the file it points to. On any failure the target is as
// it was, no temporary file stays, and HostError says why, naming the target:
// kErrFileOpen (no such folder, a dangling link, a target that exists and is
// not a regular file), kErrWriteFailed, kErrDamaged, kErrBadParameter for the
// source without replaceSource.
void saveDocument(Host& host, hostapi::Document doc, const std::string& target,
                  const SaveOptions& options = SaveOptions());

// Saves and report files share the handlers that remove an unfinished
// temporary file on a signal (host/core/temp_file.h).
using host::removeUnfinishedSaveOnSignals;

}  // namespace host::pdf
