// The fault sweep over the whole plug-in: the start-up phases and every
// command procedure. Each is run once on a fixture to count its host calls K,
// then with the k-th call raising a host error for k = 1..K, once
// (transient) and from that call on (persistent, so the clean-up fails too).
// After every run the same invariants are checked; a run that keeps them all
// is a failure point survived, and each sweep prints how many of its points
// were.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host/pdf/documents.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/pages/pages.h"
#include "plugin/reports/reports.h"
#include "tests/reports/report_host.h"
#include "tool/linked_plugin.h"

namespace {

using hostapi::EntryId;

constexpr std::int32_t kCode = host::kErrDamaged;
const std::string kInjected = "injected fault in ";

std::string freeText(const std::string& title, const std::string& rc) {
  return "<< /Type /Annot /Subtype /FreeText /Rect [100 650 300 700] /DA (/Helv 12 Tf 0 g) /T (" + title +
         ") /Contents (x) /RC " + qmtest::hexString(rc) + " >>";
}
const std::string kPara = "<body><p style=\"font-family:Helvetica\">Hello</p></body>";
const std::string kCheckFont = "<body><p style=\"font-family:'MS Gothic'\">Check</p></body>";

std::vector<qmtest::FixturePage> fixturePages() {
  std::vector<qmtest::FixturePage> pages(3);
  pages[0].annots = {freeText("aPage", kPara), freeText("keep", kCheckFont),
                     "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /RC (<p>note</p>) >>"};
  pages[2].annots = {freeText("other", "\xFE\xFF\0<\0p\0>\0A\0<\0/\0p\0>")};
  return pages;
}

const char kSettings[] =
    "[global]\ncheck font 1=MS Gothic\nchange font=Arial\nadd Rect top=10\nout change text=1\nout error text=1\n";

hostapi::Path gDialogResult = nullptr;
void runOpenDialog(void*) { gDialogResult = Open_pdf_dialog(); }
void chooseNumbering(void*) {}  // stands in the table: the numbering is chosen through the menu

struct CommandCase {
  const char* name;
  hostapi::ExecuteProc proc;        // chooseNumbering: through the menu item
  std::vector<std::string> alerts;  // what the command's error path shows last
  std::string endNote;              // its last note when an error was handled inside and it went on
  bool leavesPageOnStop;            // no frame: the page in hand stays held (its documented behaviour)
};

const CommandCase kCommands[] = {
    {"Add_page_numbering", &chooseNumbering, {host::errorMessage(kCode)}, "", false},
    {"Change_freetext_font",
     &Change_freetext_font,
     {"error Change_freetext_font function"},
     "1 errors. Please check an error text.",
     false},
    {"F_Export_annot", &F_Export_annot, {"error F_Export_annot function"}, "Processing ended.", false},
    {"Delete_apage_freetext", &Delete_apage_freetext, {}, "", true},
    {"Delete_no_annot_pages", &Delete_no_annot_pages, {}, "", true},
    {"Open_pdf_dialog", &runOpenDialog, {host::errorMessage(kCode)}, "", false},
};

// Whether a faulted call was one of the clean-up calls an error handler
// makes: when one of those raises, the jump skips the rest of the clean-up,
// and what it would have given back dies with the host.
bool cleanupCallFaulted(const host::Host& h) {
  for (const host::CallRecord& c : h.log().records())
    if (c.faulted) switch (c.id) {
        case EntryId::PDModel_releasePage:
        case EntryId::AcroSupport_fileClose:
        case EntryId::AcroSupport_releasePath:
        case EntryId::ASExtra_textDestroy:
        case EntryId::AcroView_pageViewEndUpdate:
        case EntryId::AcroView_showNote:
        case EntryId::AcroView_releaseMenu:
        case EntryId::AcroView_releaseMenuItem:
        case EntryId::AcroView_removeMenuItem:
          return true;
        default:
          break;
      }
  return false;
}

// What may stay held after a run: nothing, unless the error escaped the
// command's own handling because its clean-up failed too (every call fails
// from then on, or the one faulted call was a clean-up call), or the command
// has no frame and leaves the page in hand, as it is written to.
// A close that raised before the host did anything leaves its file open:
// nothing the plug-in can do about it.
struct Allowed {
  bool anything = false;
  int pages = 0;
  int files = 0;
};

// What broke in this run, empty when every invariant held.
std::string heldProblems(const host::Host& h, Allowed allowed) {
  std::string problems;
  host::Counts c = h.counts();
  if (c.pushedFrames != 0) problems += "frames left pushed; ";
  if (c.openBrackets != 0) problems += "update brackets open; ";
  if (!h.misuse().none()) problems += "misuse: " + h.misuse().seen().front() + "; ";
  if (allowed.anything) return problems;
  if (c.heldPages > allowed.pages) problems += "pages held " + std::to_string(c.heldPages) + "; ";
  if (c.openFiles > allowed.files) problems += "report files open; ";
  if (c.liveTexts != 0) problems += "text objects alive; ";
  if (c.heldMenus != 0 || c.heldItems != 0) problems += "menus held; ";
  if (allowed.files == 0 && h.files().livePaths() != 0) problems += "path objects alive; ";
  return problems;
}

class Sweep : public qmtest::ReportHost {
 protected:
  void report(const std::string& name, int survived, int points) {
    std::printf("%s: %d of %d failure points survived\n", name.c_str(), survived, points);
    RecordProperty(name, std::to_string(survived) + " of " + std::to_string(points));
  }

  // One run of the command with the fault plan; returns the problems seen.
  std::string runCommand(const CommandCase& c, const host::FaultPlan& plan, std::int64_t* injected) {
    start(fixturePages(), true);
    h->dialogs().answerOpen(std::string("/C/Docs/other.pdf"));
    h->controls.fault = plan;
    if (c.proc == &chooseNumbering) {
      if (!h->chooseMenuItem("ADBE:set")) return "no numbering item; ";
    } else {
      h->runCommand(c.proc, nullptr);
    }
    h->controls.fault.k = 0;
    *injected = h->faults().injected();
    const host::CommandOutcome& outcome = h->lastCommand();
    const std::vector<std::string>& notes = qmtest::notes(*h);
    std::string problems;
    if (*injected > 0) {
      // The host raised every fault it injected; none may vanish.
      if (outcome.raised < *injected) problems += "a fault was swallowed; ";
      if (!outcome.stopped() && outcome.handledInside == 0) problems += "the command neither stopped nor handled it; ";
      if (notes.empty()) {
        problems += "no alert; ";
      } else {
        const std::string& last = notes.back();
        bool known = last.rfind(kInjected, 0) == 0;
        for (const std::string& a : c.alerts) known = known || last == a;
        if (!outcome.stopped() && !c.endNote.empty()) known = known || last == c.endNote;
        if (!known) problems += "unexpected last note \"" + last + "\"; ";
      }
      if (outcome.stopped() && outcome.stopCode != kCode) problems += "stopped with another code; ";
    } else if (outcome.stopped()) {
      problems += "stopped without a fault: " + outcome.stopDetail + "; ";
    }
    Allowed allowed;
    for (const host::CallRecord& r : h->log().records())
      if (r.faulted && r.id == EntryId::AcroSupport_fileClose) ++allowed.files;
    if (outcome.reachedHost) {
      allowed.anything = plan.persistent || cleanupCallFaulted(*h);
      allowed.pages = c.leavesPageOnStop ? 1 : 0;
    }
    problems += heldProblems(*h, allowed);
    // The document still saves whole.
    std::string out = dir + "/swept.pdf";
    try {
      host::pdf::saveDocument(*h, doc, out);
      if (qmtest::qpdfCheck(out) != 0) problems += "the saved document fails qpdf --check; ";
    } catch (const std::exception& e) {
      problems += std::string("the document no longer saves: ") + e.what() + "; ";
    }
    if (!problems.empty())
      for (const host::CallRecord& r : h->log().records())
        if (r.faulted) {
          problems += "first faulted call " + r.text();
          break;
        }
    h.reset();  // what a failed release left held dies with the host
    return problems;
  }
};

TEST_F(Sweep, EveryCommandSurvivesEveryFailingHostCall) {
  qmtest::writeSettingsFile(kSettings);
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.name);
    std::int64_t injected = 0;
    // The clean run: nothing injected, nothing broken.
    host::FaultPlan none;
    EXPECT_EQ(runCommand(c, none, &injected), "");
    int points = 0, survived = 0;
    std::int64_t calls = 0;
    for (bool persistent : {false, true}) {
      for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
        std::string problems =
            runCommand(c, host::FaultPlan{k, std::nullopt, host::Phase::kCommand, kCode, persistent}, &injected);
        if (injected == 0) {
          EXPECT_EQ(problems, "");
          calls = k - 1;
          break;
        }
        ++points;
        if (problems.empty())
          ++survived;
        else
          ADD_FAILURE() << problems;
        ASSERT_LT(k, 2000);
      }
    }
    EXPECT_GT(calls, 5);
    report(c.name, survived, points);
  }
}

// Start-up: PlugInMain's handshake, the export and import of tables and the
// registration (the handshake phases), and InitCallback. Whatever fails, the
// host starts or refuses the plug-in, and after unload nothing is held.
TEST_F(Sweep, StartUpSurvivesEveryFailingHostCall) {
  struct PhaseCase {
    const char* name;
    host::Phase phase;
  };
  const PhaseCase phases[] = {{"PlugInMain", host::Phase::kEntry},
                              {"handshake", host::Phase::kHandshake},
                              {"setup", host::Phase::kSetup},
                              {"export and import", host::Phase::kExportImport},
                              {"InitCallback", host::Phase::kInit}};
  int points = 0, survived = 0;
  for (const PhaseCase& p : phases) {
    SCOPED_TRACE(p.name);
    int phasePoints = 0, phaseSurvived = 0;
    for (bool persistent : {false, true}) {
      for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
        host::Controls controls;
        controls.callLog = true;
        controls.fault = host::FaultPlan{k, std::nullopt, p.phase, kCode, persistent};
        host::Host h(controls);
        host::LoadResult r = h.loadStatic(tool::linkedPlugin());
        h.controls.fault.k = 0;
        std::int64_t injected = h.faults().injected();
        std::string problems;
        if (injected == 0) {
          if (!r.ok()) problems += "a clean start-up failed; ";
        } else if (r.ok() && p.phase == host::Phase::kInit) {
          problems += "InitCallback reported success after a fault; ";
        }
        if (r.ok() && !h.chooseMenuItem("ADBE:set") && p.phase != host::Phase::kInit)
          problems += "started without its menu item; ";
        h.shutdown();
        Allowed allowed;
        allowed.anything = r.hostErrorCode != 0 && (persistent || cleanupCallFaulted(h));
        problems += heldProblems(h, allowed);
        if (h.counts().liveBlocks != 0) problems += "memory blocks alive; ";
        if (injected == 0) {
          EXPECT_EQ(problems, "");
          break;
        }
        ++phasePoints;
        if (problems.empty())
          ++phaseSurvived;
        else
          ADD_FAILURE() << problems;
        ASSERT_LT(k, 500);
      }
    }
    report(p.name, phaseSurvived, phasePoints);
    points += phasePoints;
    survived += phaseSurvived;
  }
  EXPECT_GT(points, 10);
}

}  // namespace
