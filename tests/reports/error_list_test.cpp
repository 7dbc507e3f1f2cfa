// The error list writer through the host: the report's name, its bytes, its
// refusals and alerts, and the host's file system under it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "plugin/frame/frame.h"
#include "plugin/reports/reports.h"
#include "tests/reports/report_host.h"

namespace {

namespace fs = std::filesystem;
using qmtest::asReported;
using qmtest::errorListHead;
using qmtest::errorListRecord;
using qmtest::kLineEnd;
using qmtest::widened;

// The records one command run writes, and what became of its handle.
struct WriterRun {
  std::vector<std::pair<std::string, std::string>> records;
  std::vector<File> handles;  // after each call
};

// The run as a command makes it, under a frame of its own: every record
// through the writer, then the handle closed; after a host error the handle
// is closed too.
void Write_records(void* context) {
  WriterRun& run = *static_cast<WriterRun*>(context);
  File volatile file = nullptr;
  volatile int failed = 0;
  QM_DURING
    for (const auto& [first, second] : run.records) {
      file = Write_font_change_error_list(file, first.data(), static_cast<std::int32_t>(first.size()), second.data(),
                                          static_cast<std::int32_t>(second.size()));
      run.handles.push_back(static_cast<File>(file));
    }
    if (file != nullptr) {
      File done = file;
      file = nullptr;
      AcroSupport::fileClose(done);
    }
    QM_HANDLER
    failed = 1;
  QM_END_HANDLER
  if (failed && file != nullptr) AcroSupport::fileClose(file);
}

class ErrorList : public qmtest::ReportHost {
 protected:
  WriterRun write(std::vector<std::pair<std::string, std::string>> records) {
    WriterRun run;
    run.records = std::move(records);
    h->runCommand(&Write_records, &run);
    EXPECT_FALSE(h->lastCommand().stopped()) << h->lastCommand().stopDetail;
    return run;
  }
  std::string report(const std::string& stem = "plan") { return qmtest::readFile(errorListPath(stem)); }
};

TEST_F(ErrorList, HeadAndRecordsAreWrittenByteForByte) {
  start(qmtest::plainPages(1));
  const std::string heading = "====== Change ,Page = 1 ======";
  const std::string utf = std::string("\xFE\xFF\x30\x42\0B", 6);
  // An odd count: the last byte is dropped and the next record stays on units.
  const std::string odd = std::string("\xFE\xFF\x30\x42\0", 5);
  write({{"", heading}, {"A", utf}, {odd, "C"}, {"x\r\ny", ""}, {"", ""}});
  std::string expected = errorListHead() + errorListRecord("", widened(heading)) +
                         errorListRecord(std::string("\0A", 2), std::string("\x30\x42\0B", 4)) +
                         errorListRecord("\x30\x42", widened("C")) +
                         errorListRecord(widened("x\r\ny"), "") + errorListRecord("", "");
  EXPECT_EQ(report(), expected);
  // After the mark and the 134 header bytes: three line ends, the heading's 60 bytes, two line ends.
  std::string bytes = report();
  ASSERT_GE(bytes.size(), 2u + 134 + 12 + 60 + 8);
  EXPECT_EQ(bytes.substr(136, 12), kLineEnd + kLineEnd + kLineEnd);
  EXPECT_EQ(bytes.substr(148, 60), widened(heading));
  EXPECT_EQ(bytes.substr(208, 8), kLineEnd + kLineEnd);
  EXPECT_TRUE(qmtest::notes(*h).empty());
}

TEST_F(ErrorList, HeadingOnlyRecordIsTheHeadingAndThreeLineEnds) {
  start(qmtest::plainPages(1));
  const std::string heading = "------ Error = text over flow ,Page = 2 ------";
  write({{heading, ""}});
  EXPECT_EQ(report(), errorListHead() + widened(heading) + kLineEnd + kLineEnd + kLineEnd);
}

TEST_F(ErrorList, OverlongTextsAreRefusedAndLaterRecordsGoToTheSameFile) {
  start(qmtest::plainPages(1));
  const std::string tooLong(4096, 'x');
  const std::string longest(4095, 'y');
  WriterRun run = write({{"", "heading"}, {"old", tooLong}, {tooLong, "never looked at"}, {longest, "z"}});
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Not overflow2", "Not overflow1"}));
  EXPECT_EQ(report(), errorListHead() + errorListRecord("", widened("heading")) +
                          errorListRecord(widened(longest), widened("z")));
  // The handle of the first call came back from every later one.
  ASSERT_EQ(run.handles.size(), 4u);
  for (File f : run.handles) EXPECT_EQ(f, run.handles[0]);
}

TEST_F(ErrorList, AnOlderLongerReportIsReplacedWhole) {
  start(qmtest::plainPages(1));
  qmtest::writeFile(errorListPath(), std::string(20000, 'o'));
  write({{"a", "b"}});
  EXPECT_EQ(report(), errorListHead() + errorListRecord(asReported("a"), asReported("b")));
}

// What may stand at the report's name that is no regular file: each is left
// as it was, and so is every file a link there points to.
struct PlantedCase {
  const char* name;
  void (*plant)(const std::string& at, const std::string& other);
};
const PlantedCase kPlantedCases[] = {
    {"Folder", [](const std::string& at, const std::string&) { fs::create_directories(at); }},
    {"LinkToAnotherFile", [](const std::string& at, const std::string& other) { fs::create_symlink(other, at); }},
    {"DanglingLink",
     [](const std::string& at, const std::string& other) { fs::create_symlink(other + ".missing", at); }},
    {"FIFO", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
};

TEST_F(ErrorList, AReportThatCannotBeCreatedAlertsOnEveryCallAndWritesNothing) {
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.name);
    start(qmtest::plainPages(1));
    const std::string other = dir + "/other.txt";
    const std::string otherBytes = "someone else's file\n";
    qmtest::writeFile(other, otherBytes);
    c.plant(errorListPath(), other);
    const fs::file_status planted = fs::symlink_status(errorListPath());
    WriterRun run = write(std::vector<std::pair<std::string, std::string>>(10, {"a", "b"}));
    EXPECT_EQ(qmtest::notes(*h), std::vector<std::string>(10, "Failed to create check annot text file."));
    for (File f : run.handles) EXPECT_EQ(f, nullptr);
    ASSERT_FALSE(h->files().refusedFiles().empty());
    EXPECT_EQ(h->files().refusedFiles()[0].hostPath, errorListPath());
    EXPECT_EQ(fs::symlink_status(errorListPath()).type(), planted.type());
    EXPECT_EQ(qmtest::readFile(other), otherBytes);
    EXPECT_FALSE(fs::exists(other + ".missing"));
    // Nothing else appeared in the folder: no temporary file stayed.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/Docs")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"plan.pdf", "plan_font_change_error_list.txt"}));
    finish();
    fs::remove_all(dir + "/Docs");
    fs::create_directories(dir + "/Docs");
  }
}

TEST_F(ErrorList, ADocumentOnNoDriveGetsNoReport) {
  start(qmtest::plainPages(1));
  h->files().unmapDrive('C');
  h->files().mapDrive('D', dir + "/elsewhere");
  write({{"a", "b"}, {"c", "d"}});
  EXPECT_EQ(qmtest::notes(*h), std::vector<std::string>(2, "Failed to create check annot text file."));
  EXPECT_FALSE(fs::exists(errorListPath()));
}

TEST_F(ErrorList, NoActiveViewWritesNothing) {
  start(qmtest::plainPages(1));
  h->views().close();
  write({{"a", "b"}});
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{"Not Active document"}));
  EXPECT_FALSE(fs::exists(errorListPath()));
}

struct NameCase {
  const char* name;
  const char* document;
  const char* report;
};
const NameCase kNameCases[] = {
    {"Plain", "plan.pdf", "plan_font_change_error_list.txt"},
    {"LastDotOnly", "plan.final.pdf", "plan.final_font_change_error_list.txt"},
    {"NoDot", "plan", "plan_font_change_error_list.txt"},
    {"DotInAFolderOnly", "Old.Docs/plan", "Old.Docs/plan_font_change_error_list.txt"},
};

TEST_F(ErrorList, TheReportIsNamedAfterTheDocument) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(docPath(c.document)).parent_path());
    start(qmtest::plainPages(1), false, c.document);
    write({{"a", "b"}});
    EXPECT_TRUE(fs::is_regular_file(dir + "/Docs/" + c.report));
    finish();
  }
}

TEST_F(ErrorList, AFailedWriteShowsTheHostsMessageAndHandsBackTheOpenFile) {
  start(qmtest::plainPages(1));
  h->files().failWritesAfter(2 + 134);  // the mark and the header go, the line ends do not
  WriterRun run = write({{"a", "b"}, {"c", "d"}});
  const std::string message = host::errorMessage(host::kErrWriteFailed);
  EXPECT_EQ(qmtest::notes(*h), (std::vector<std::string>{message, message}));
  ASSERT_EQ(run.handles.size(), 2u);
  EXPECT_NE(run.handles[0], nullptr);
  EXPECT_EQ(run.handles[1], run.handles[0]);
  EXPECT_EQ(h->lastCommand().handledInside, 2);
  EXPECT_EQ(report(), "\xFE\xFF" + widened(kErrorListHeader));
}

TEST_F(ErrorList, EveryFailingHostCallIsCaughtAndNothingStaysHeld) {
  for (bool persistent : {false, true}) {
    std::int64_t k = 1;
    for (;; ++k) {
      SCOPED_TRACE(testing::Message() << (persistent ? "persistent" : "transient") << " fault at call " << k);
      start(qmtest::plainPages(1), true);
      h->controls.fault = host::FaultPlan{k, std::nullopt, host::Phase::kCommand, host::kErrDamaged, persistent};
      WriterRun run;
      run.records = {{"a", "b"}, {"c", "d"}};
      h->runCommand(&Write_records, &run);
      h->controls.fault.k = 0;
      if (h->faults().injected() == 0) break;
      if (!persistent) {
        // A fault inside the writer's frame is the writer's: it shows the host's
        // message and the run goes on. One outside it (the view query, the
        // caller's close) stops the caller, which closes what it holds.
        if (h->lastCommand().stopped()) {
          EXPECT_LE(qmtest::notes(*h).size(), 1u);
        } else {
          ASSERT_EQ(qmtest::notes(*h).size(), 1u);
          EXPECT_EQ(qmtest::notes(*h)[0], host::errorMessage(host::kErrDamaged));
          EXPECT_EQ(h->lastCommand().handledInside, 1);
        }
        // A close that raised before the host did anything leaves the file open:
        // nobody can close it for the caller.
        int faultedClose = 0;
        for (const host::CallRecord& c : h->log().records())
          if (c.faulted && c.id == hostapi::EntryId::AcroSupport_fileClose) ++faultedClose;
        if (faultedClose > 0) {
          EXPECT_EQ(h->counts().openFiles, 1);
          h->files().close(run.handles.back());
        }
        finish();
      }
      h.reset();
      ASSERT_LT(k, 100);
    }
    EXPECT_GT(k, 15);
    finish();
  }
}

// --- the host's file system ---

TEST_F(ErrorList, DrivesResolveBothPathFormsAndGiveDeviceIndependentTexts) {
  start(qmtest::plainPages(1));
  host::Files& files = h->files();
  EXPECT_EQ(files.resolve("/C/Docs/plan.pdf"), dir + "/Docs/plan.pdf");
  EXPECT_EQ(files.resolve("C:\\Docs\\plan.pdf"), dir + "/Docs/plan.pdf");
  EXPECT_EQ(files.resolve("c:/Docs/plan.pdf"), dir + "/Docs/plan.pdf");
  EXPECT_EQ(files.resolve("/Z/x"), std::nullopt);  // not mapped
  EXPECT_EQ(files.resolve("Docs/plan.pdf"), std::nullopt);
  EXPECT_EQ(files.independentText(dir + "/Docs/plan.pdf"), "/C/Docs/plan.pdf");
  files.mapDrive('D', dir + "/Docs");
  EXPECT_EQ(files.independentText(dir + "/Docs/plan.pdf"), "/D/plan.pdf");  // the longest folder
  EXPECT_EQ(files.independentText(dir + "/Docsx/plan.pdf"), "/C/Docsx/plan.pdf");
  files.unmapDrive('C');
  EXPECT_EQ(files.independentText(dir + "/other.pdf"), std::nullopt);
}

TEST(Files, DriveCStandsForTheRootByDefault) {
  host::Files files;
  EXPECT_EQ(files.resolve("/C/tmp/a.txt"), "/tmp/a.txt");
  EXPECT_EQ(files.resolve("C:\\tmp\\a.txt"), "/tmp/a.txt");
  EXPECT_EQ(files.independentText("/tmp/a.txt"), "/C/tmp/a.txt");
}

// A written file is a temporary one until it is closed: the older file stays
// whole until then, keeps its permissions after, and stays whole when the
// writer never closes (the process ends first).
TEST_F(ErrorList, AWrittenFileReplacesTheOlderOneOnlyAtClose) {
  start(qmtest::plainPages(1));
  const std::string report = dir + "/r.txt";
  qmtest::writeFile(report, "old report");
  fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    host::Files files;
    hostapi::File file = nullptr;
    ASSERT_EQ(files.open(report, hostapi::kFileModeWrite | hostapi::kFileModeCreate, file), 0);
    files.write(file, "never closed", 12);
  }
  EXPECT_EQ(qmtest::readFile(report), "old report");
  host::Files& files = h->files();
  hostapi::File file = nullptr;
  ASSERT_EQ(files.open(report, hostapi::kFileModeWrite | hostapi::kFileModeCreate, file), 0);
  files.write(file, "new", 3);
  EXPECT_EQ(qmtest::readFile(report), "old report");
  files.close(file);
  EXPECT_EQ(qmtest::readFile(report), "new");
  EXPECT_EQ(fs::status(report).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::size_t entries = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) entries += e.path().filename() != "Docs";
  EXPECT_EQ(entries, 1u);  // r.txt alone
  EXPECT_TRUE(files.refusedFiles().empty());
}

TEST_F(ErrorList, OnlyRegularFilesOpenAndWritesPastTheLimitRaise) {
  start(qmtest::plainPages(1));
  host::Files& files = h->files();
  hostapi::File file = nullptr;
  // A device or a folder is no report file.
  if (fs::exists("/dev/null")) {
    EXPECT_EQ(files.open("/dev/null", hostapi::kFileModeWrite | hostapi::kFileModeCreate, file), host::kErrFileOpen);
  }
  EXPECT_EQ(files.open(dir, hostapi::kFileModeWrite | hostapi::kFileModeCreate, file), host::kErrFileOpen);
  EXPECT_EQ(file, nullptr);
  ASSERT_EQ(files.open(dir + "/a.txt", hostapi::kFileModeWrite | hostapi::kFileModeCreate, file), 0);
  EXPECT_EQ(h->counts().openFiles, 1);
  files.failWritesAfter(3);
  files.write(file, "abc", 3);
  EXPECT_THROW(files.write(file, "d", 1), host::HostError);
  files.close(file);
  EXPECT_EQ(h->counts().openFiles, 0);
  EXPECT_THROW(files.close(file), host::HostError);  // closed already
  EXPECT_EQ(qmtest::readFile(dir + "/a.txt"), "abc");
  // Without create, a missing file is not made.
  EXPECT_EQ(files.open(dir + "/b.txt", hostapi::kFileModeWrite, file), host::kErrFileOpen);
  EXPECT_FALSE(fs::exists(dir + "/b.txt"));
}

}  // namespace
