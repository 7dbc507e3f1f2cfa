// quillmark number: choose Advanced > Numbering > set through the host's menu
// on the document, save, and say which pages got no stamp. With --renumber
// the stamps of an earlier run go first, through the host's own removal.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/documents.h"
#include "host/pdf/page_annots.h"
#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"
#include "tool/commands.h"
#include "tool/runner.h"

namespace tool {

namespace {

// Pages as "2, 5-7 and 9"; past a screenful of them, how many more.
std::string pageList(const std::vector<std::int32_t>& pages) {
  constexpr std::size_t kShown = 20;
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    parts.push_back(j == i ? std::to_string(pages[i]) : std::to_string(pages[i]) + "-" + std::to_string(pages[j]));
    i = j + 1;
  }
  std::string out;
  std::size_t shown = std::min(parts.size(), kShown);
  for (std::size_t k = 0; k < shown; ++k)
    out += (k == 0 ? "" : (k + 1 == shown && shown == parts.size() ? " and " : ", ")) + parts[k];
  if (shown < parts.size()) out += " and " + std::to_string(parts.size() - shown) + " more ranges";
  return out;
}

// Whether text is a stamp's contents: the numbering's format of some page
// and count, 1 <= page <= count, written exactly as the numbering writes it
// (no blank, sign or leading zero).
bool readStamp(const char* text, long long length, int& page, int& count) {
  std::string contents(text, static_cast<std::size_t>(length));
  if (std::sscanf(contents.c_str(), kNumberingContentsFormat, &page, &count) != 2) return false;
  if (page < 1 || page > count) return false;
  char again[32];
  int n = std::snprintf(again, sizeof again, kNumberingContentsFormat, page, count);
  return n > 0 && contents == again;
}

// Per page, the stamps among the annotations, counted as they are read:
// of this page and count (exact), or of any page and count (an earlier
// run's, before pages were added or deleted).
struct StampCount {
  explicit StampCount(Run& run)
      : pages(host::pdf::pageCount(*run.host, run.doc)),
        exact(static_cast<std::size_t>(pages > 0 ? pages : 0), 0),
        any(exact.size(), 0) {}
  void operator()(const host::pdf::AnnotEntry& a) {
    int page = 0, count = 0;
    if (a.subtype != "FreeText" || a.title != kNumberingTitle ||
        !readStamp(a.contents.data(), static_cast<long long>(a.contents.size()), page, count))
      return;
    if (a.page < 1 || static_cast<std::size_t>(a.page) > exact.size()) return;
    ++any[static_cast<std::size_t>(a.page - 1)];
    if (page == a.page && count == pages) ++exact[static_cast<std::size_t>(a.page - 1)];
  }
  std::int32_t pages;
  std::vector<std::int32_t> exact, any;
};

// What the document showed before the run and after it: pages that got no
// new stamp, pages that already had one, a document without pages.
StepResult verdict(const std::vector<std::int32_t>& before, const std::vector<std::int32_t>& earlier, Run& run) {
  const std::string& input = run.job.input;
  const std::string& output = run.job.output.empty() ? input : run.job.output;
  // What the run added, from the stamps the host made: the document's other
  // annotations are not read again.
  StampCount created(run);
  host::pdf::forEachCreatedAnnotation(*run.host, run.doc, std::ref(created));
  std::vector<std::int32_t> after = std::move(created.exact);
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) after[i] += before[i];
  if (after.empty()) {
    note(input + " has no pages; nothing was stamped");
    return {};
  }
  std::vector<std::int32_t> missed;
  std::int32_t already = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::int32_t had = i < before.size() ? before[i] : 0;
    if (after[i] <= had) missed.push_back(static_cast<std::int32_t>(i + 1));
    already += had > 0 || (i < earlier.size() && earlier[i] > 0) ? 1 : 0;
  }
  if (already > 0)
    note(std::to_string(already) + (already == 1 ? " page already carried a stamp" : " pages already carried a stamp") +
         " and got another (number --renumber replaces earlier stamps)");
  if (!missed.empty()) {
    std::string count = std::to_string(after.size());
    return stopRun((missed.size() == 1 ? "page " : "pages ") + pageList(missed) + " of " + count +
                   " got no stamp: the host could not read " + (missed.size() == 1 ? "it" : "them") + "; " + output +
                   " holds the other pages' stamps");
  }
  return {};
}

// Takes every stamp of an earlier numbering run off every page: FreeText
// annotations titled exactly "Numbering" whose contents are "i/N". Runs as a
// command under the host's frame and calls the host's entries the way the
// plug-in does, so the removal is the host's own (recorded for an
// incremental save and a dry run). A host error jumps out of it: nothing
// here has a destructor, and the runner reports the stop.
struct StampRemoval {
  hostapi::Document doc;
  std::int32_t removed;
};

void Remove_numbering_stamps(void* clientData) {
  StampRemoval* run = static_cast<StampRemoval*>(clientData);
  host::Host& h = host::Host::active();
  using hostapi::EntryId;
  auto acquirePage = hostEntry<EntryId::PDModel_acquirePage>(h);
  auto releasePage = hostEntry<EntryId::PDModel_releasePage>(h);
  auto annotCount = hostEntry<EntryId::PDModel_annotCount>(h);
  auto annotAt = hostEntry<EntryId::PDModel_annotAt>(h);
  auto annotIsValid = hostEntry<EntryId::PDModel_annotIsValid>(h);
  auto annotSubtype = hostEntry<EntryId::PDModel_annotSubtype>(h);
  auto annotGetTitle = hostEntry<EntryId::PDModel_annotGetTitle>(h);
  auto annotGetContents = hostEntry<EntryId::PDModel_annotGetContents>(h);
  auto removeAnnot = hostEntry<EntryId::PDModel_removeAnnot>(h);
  hostapi::Atom freeText = hostEntry<EntryId::Core_atomFromString>(h)("FreeText");
  std::int32_t pages = hostEntry<EntryId::PDModel_pageCount>(h)(run->doc);
  char title[16];
  char contents[32];
  for (std::int32_t i = 0; i < pages; ++i) {
    hostapi::Page page = acquirePage(run->doc, i);
    // From the last annotation back; after a removal, which may take a
    // pop-up from further up with it, from the first one not yet seen.
    for (std::int32_t k = annotCount(page) - 1; k >= 0; --k) {
      hostapi::Annot annot = annotAt(page, k);
      if (!annotIsValid(annot) || annotSubtype(annot) != freeText) continue;
      std::int32_t titleLength = annotGetTitle(annot, title, sizeof title);
      if (titleLength != sizeof kNumberingTitle - 1 ||
          std::memcmp(title, kNumberingTitle, sizeof kNumberingTitle - 1) != 0)
        continue;
      std::int32_t length = annotGetContents(annot, contents, sizeof contents);
      int stampPage = 0, stampCount = 0;
      if (length >= static_cast<std::int32_t>(sizeof contents) || !readStamp(contents, length, stampPage, stampCount))
        continue;
      removeAnnot(page, k);
      ++run->removed;
      std::int32_t now = annotCount(page);
      if (k > now) k = now;
    }
    releasePage(page);
  }
}

}  // namespace

void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand(
      "number", "Stamp every page with \"page/count\" at its top left through the menu item Numbering > set, and save");
  addOptions(cmd, options, kNumber);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  setExample(cmd, "quillmark number report.pdf numbered.pdf",
             "writes numbered.pdf: report.pdf with \"1/12\" ... \"12/12\" at the top left of its pages");
  cmd->callback([&] {
    action = [&] {
      // The stamps each page carried before the command, and those of an earlier run.
      auto before = std::make_shared<std::vector<std::int32_t>>();
      auto earlier = std::make_shared<std::vector<std::int32_t>>();
      DocumentCommand number;
      number.name = "numbering";
      number.menuItem = kSetItemName;
      // It reads the file's annotations only to count earlier stamps.
      number.readsFewAnnotations = true;
      number.prepare = [before, earlier](Run& run) {
        host::Host& h = *run.host;
        if (run.options.renumber) {
          StampRemoval removal{run.doc, 0};
          const host::CommandOutcome& outcome = h.runCommand(&Remove_numbering_stamps, &removal);
          if (outcome.stopped())
            return stopRun("removing the earlier stamps stopped on an error (" + outcome.stopDetail + ")");
        }
        StampCount count(run);
        host::pdf::forEachAnnotation(h, run.doc, false, std::ref(count));
        *before = std::move(count.exact);
        *earlier = std::move(count.any);
        return StepResult();
      };
      number.report = [before, earlier](Run& run) { return verdict(*before, *earlier, run); };
      return runOnDocument(options, number);
    };
  });
}

}  // namespace tool
