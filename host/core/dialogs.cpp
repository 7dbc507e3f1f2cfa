// The file-open dialog and its entry.
#include "host/core/dialogs.h"

#include <cstring>

#include "host/core/host.h"
#include "host/core/entry_owners.h"

namespace host {

// Answers the plug-in's open dialog from a queue of scripted answers and keeps what was shown.
// AcroView_openDialog checks the plug-in's record, copies it into a ShownOpenDialog and only then
// hands it to showOpen, so a record that raises is not stored and uses up no answer. showOpen
// stores the copy even when the answer is cancel; for a path it keeps the text and a one-element
// list holding its handle. pathText later finds the text behind such a handle.
const hostapi::Path* Dialogs::showOpen(ShownOpenDialog shown) {
  shown_.push_back(std::move(shown));
  std::optional<std::string> answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  if (!answer) return nullptr;
  // Adding at the back of a deque leaves its older elements where they are, so handles and lists
  // given out earlier stay valid. A vector of strings could move them.
  paths_.push_back(std::move(*answer));
  // A path handle is the address of its text: no other subsystem's handle has it.
  lists_.push_back({reinterpret_cast<hostapi::Path>(&paths_.back())});
  return lists_.back().data();
}

// Compares addresses and never reads through the handle, so a foreign one gives null.
const std::string* Dialogs::pathText(hostapi::Path path) const {
  for (const std::string& p : paths_)
    if (reinterpret_cast<hostapi::Path>(const_cast<std::string*>(&p)) == path) return &p;
  return nullptr;
}

namespace {

using namespace hostapi;

// Dialog records hold at most this many filters and kinds per filter: more
// is a record that was never filled.
constexpr int kMostFilters = 64;

bool allZero(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// The bytes of a text object a record names; none for null.
std::optional<std::string> recordText(Host& h, Text text, const char* what) {
  if (text == nullptr) return std::nullopt;
  const std::string* bytes = h.texts().bytes(text);
  if (bytes == nullptr) throw HostError(kErrBadHandle, std::string("the dialog's ") + what + " is not a text object");
  return *bytes;
}

Bool16 AcroView_openDialog(const OpenDialogParams* params, void* fileSysOut, Path** paths, std::int32_t* pathCount,
                           std::int32_t* filterIndex) {
  Host& h = Host::active();
  if (params == nullptr) throw HostError(kErrBadParameter, "null dialog record");
  if (paths == nullptr) throw HostError(kErrBadParameter, "nowhere to put the chosen paths");
  // Checked before the later fields are read, since a record of another size may lay them out
  // differently.
  if (params->size != sizeof(OpenDialogParams))
    throw HostError(kErrBadParameter, "a dialog record of " + std::to_string(params->size) + " bytes");
  // 64 filters pass and 65 raise; a count of zero may come with a null list.
  if (params->filterCount > kMostFilters || (params->filterCount > 0 && params->filters == nullptr))
    throw HostError(kErrBadParameter, "the dialog record's filters are not filled");

  ShownOpenDialog shown;
  shown.recordSize = params->size;
  shown.zeroFieldsZero = allZero(params->zero1, sizeof params->zero1) && allZero(params->zero2, sizeof params->zero2) &&
                         allZero(params->zero3, sizeof params->zero3);
  shown.title = recordText(h, params->windowTitle, "title");
  for (int i = 0; i < params->filterCount; ++i) {
    const DialogFilter* f = params->filters[i];
    if (f == nullptr || f->descriptionCount > kMostFilters || (f->descriptionCount > 0 && f->descriptions == nullptr))
      throw HostError(kErrBadParameter, "filter " + std::to_string(i) + " of the dialog record is not filled");
    ShownOpenDialog::Filter filter;
    filter.description = recordText(h, f->description, "filter description");
    // One nonzero field in one filter clears the flag for the whole dialog; it is recorded, not
    // raised.
    if (f->zero != 0) shown.zeroFieldsZero = false;
    for (int k = 0; k < f->descriptionCount; ++k) {
      const FileDescription& d = f->descriptions[k];
      ShownOpenDialog::FileKind kind;
      // The bound covers an extension that fills its array and leaves no room for a terminating
      // zero.
      kind.extension.assign(d.extension, strnlen(d.extension, sizeof d.extension));
      kind.type = d.fileType;
      kind.creator = d.fileCreator;
      filter.kinds.push_back(kind);
    }
    shown.filters.push_back(std::move(filter));
  }
  shown.fileSysOut = fileSysOut != nullptr;
  shown.pathCountOut = pathCount != nullptr;
  shown.filterIndexOut = filterIndex != nullptr;

  const Path* chosen = h.dialogs().showOpen(std::move(shown));
  // On cancel the caller's outputs stay as they were.
  if (chosen == nullptr) return kFalse;
  *paths = const_cast<Path*>(chosen);
  if (pathCount != nullptr) *pathCount = 1;
  if (filterIndex != nullptr) *filterIndex = 0;
  return kTrue;
}

}  // namespace

void installDialogEntries(Host& h) {
#define HOST_OWNS_Dialogs(table, name) HOST_IMPLEMENTS(table, name)
#include "host/core/register_entries.h"
}

}  // namespace host
