// The contents list writer through the host: the report's bytes, record by
// record, its name, and its refusals.
#include <gtest/gtest.h>

#include "plugin/frame/frame.h"
#include "tests/reports/contents_fixture.h"

namespace {

using contents::Bytes;
namespace fs = std::filesystem;
using contents::heading;
using contents::record;
using contents::widen;
using hostapi::EntryId;

// The writer's calls of one command run: each text in turn, the handle each
// returns, and the report closed at the end as the command closes it.
struct Calls {
  std::vector<Bytes> texts;
  // Compared as values only: writeCalls has closed the report by the time a test looks at them.
  std::vector<hostapi::File> handles;
};
// Passes each call the handle the one before returned. The first gets null, which makes the writer
// open the report, and the later ones go on in the same file.
void writeCalls(void* data) {
  Calls& calls = *static_cast<Calls*>(data);
  hostapi::File file = nullptr;
  for (const Bytes& text : calls.texts) {
    file = Write_annot_contents_list(file, text.data(), static_cast<std::int32_t>(text.size()));
    calls.handles.push_back(file);
  }
  // Still null when no call opened a report, and then there is nothing to close.
  if (file != nullptr) AcroSupport::fileClose(file);
}

class ContentsList : public contents::ContentsHost {
 protected:
  Calls write(const std::vector<Bytes>& texts) {
    Calls calls{texts, {}};
    h->runCommand(&writeCalls, &calls);
    // A refusal is shown as a note and must not stop the command, so this holds for the refusing
    // tests too.
    EXPECT_FALSE(h->lastCommand().stopped());
    return calls;
  }
};

TEST_F(ContentsList, FirstCallWritesTheHeadThenEveryCallItsRecord) {
  start(qmtest::plainPages(1));
  Bytes japanese = "\xFE\xFF" + contents::units(u"\u65E5\u672C");
  // The mark is dropped and 8-bit text widened, so "A" becomes 00 41. The empty text and the lone
  // mark both leave a record of just two line ends, 8 bytes.
  Calls calls = write({"Page = 1, No = 1", japanese, "", "A", Bytes("\xFE\xFF")});
  EXPECT_EQ(widen(kContentsListHeader).size(), 110u);
  EXPECT_EQ(report(), contents::head() + heading(1, 1) + record(contents::units(u"\u65E5\u672C")) + record("") +
                          record(widen("A")) + record(""));
  ASSERT_EQ(calls.handles.size(), 5u);
  EXPECT_NE(calls.handles[0], nullptr);
  for (hostapi::File f : calls.handles) EXPECT_EQ(f, calls.handles[0]);
  EXPECT_TRUE(notes().empty());
  // One open; the head in four writes, each record in three.
  EXPECT_EQ(qmtest::callsOf(*h, EntryId::AcroSupport_fileOpen).size(), 1u);
  // 4 + 5 * 3 = 19: a record with an empty text still makes its three write calls.
  EXPECT_EQ(qmtest::callsOf(*h, EntryId::AcroSupport_fileWrite).size(), 4u + 5 * 3);
}

TEST_F(ContentsList, TextOf4096BytesIsRefusedAndTheReportGoesOn) {
  struct Case {
    const char* name;
    Bytes text;
    Bytes written;  // empty: refused
  };
  // The limit counts the bytes passed in, mark included, not those written: 2 + 4092 = 4094 goes
  // in and 2 + 4094 = 4096 is refused, while 4095 8-bit bytes go in and come out as 8190.
  const Case cases[] = {
      {"EightBit4095", Bytes(4095, 'x'), widen(Bytes(4095, 'x'))},
      {"EightBit4096", Bytes(4096, 'x'), ""},
      {"Utf16Of2046Units", "\xFE\xFF" + Bytes(4092, 'y'), Bytes(4092, 'y')},
      {"Utf16Of2047Units", "\xFE\xFF" + Bytes(4094, 'y'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(qmtest::plainPages(1));
    Calls calls = write({"Page = 1, No = 1", c.text, "Page = 1, No = 2"});
    Bytes expected = contents::head() + heading(1, 1);
    // A refused text leaves nothing behind, not even its line ends.
    if (!c.written.empty()) expected += record(c.written);
    expected += heading(1, 2);
    EXPECT_EQ(report(), expected);
    EXPECT_EQ(notes(), c.written.empty() ? std::vector<std::string>{"Not overflow1"} : std::vector<std::string>{});
    // The refused call hands back the handle it was given; a null here would make the next call
    // open the report anew.
    EXPECT_EQ(calls.handles[1], calls.handles[0]);
    EXPECT_EQ(calls.handles[2], calls.handles[0]);
    h->shutdown();
    qmtest::expectNothingHeld(*h);
    // With the host gone TearDown skips its own checks, so each case makes them here before the
    // next start.
    h.reset();
  }
}

TEST_F(ContentsList, RefusedFirstTextOpensNoReport) {
  start(qmtest::plainPages(1));
  Calls calls = write({Bytes(5000, 'x')});
  // The length is checked before the file is opened, so the null passed in comes back.
  EXPECT_EQ(calls.handles, std::vector<hostapi::File>{nullptr});
  EXPECT_FALSE(reportExists());
  EXPECT_EQ(notes(), std::vector<std::string>{"Not overflow1"});
}

TEST_F(ContentsList, ReportThatCannotBeCreatedAlertsOnEveryCall) {
  start(qmtest::plainPages(1));
  fs::create_directory(reportPath());  // a folder where the report would go
  // Every call gets null again and retries the open, hence ten notes.
  Calls calls = write(std::vector<Bytes>(10, "Page = 1, No = 1"));
  EXPECT_EQ(calls.handles, std::vector<hostapi::File>(10, nullptr));
  EXPECT_EQ(notes(), std::vector<std::string>(10, "Failed to create check annot text file."));
  EXPECT_TRUE(fs::is_empty(reportPath()));
}

TEST_F(ContentsList, NamedAfterTheDocumentCutAtItsLastDot) {
  qmtest::makePdf(path("plan.final.pdf"), qmtest::plainPages(1));
  // Opened directly, since start would open plan.pdf.
  open(path("plan.final.pdf"));
  write({"A"});
  EXPECT_EQ(qmtest::readFile(path("plan.final_annot_contens.txt")), contents::head() + record(widen("A")));
}

TEST_F(ContentsList, NoActiveViewWritesNothingAndKeepsTheHandle) {
  start(qmtest::plainPages(1));
  h->views().close();
  Calls calls = write({"A", "B"});
  EXPECT_EQ(calls.handles, std::vector<hostapi::File>(2, nullptr));
  EXPECT_EQ(notes(), std::vector<std::string>(2, "Not Active document"));
  EXPECT_FALSE(reportExists());
}

}  // namespace
