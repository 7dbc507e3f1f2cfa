// Reports of a run: dry-run lines, JSON, the batch summary, worker results.
#include "tool/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tool/json.h"

namespace tool {

namespace {

// Only exactly 1 takes the singular: "1 page", but "0 pages" and "2 pages".
std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An annotation for a line of the report: FreeText "3/12" (Numbering) #45.
std::string describe(const host::pdf::RecordedAnnot& a) {
  std::string s = a.subtype.empty() ? "annotation" : a.subtype;
  if (!a.contents.empty()) {
    // Contents of up to 40 bytes are shown whole; 45 bytes become the first 40 and "...". The
    // result is a copy, so the replacement below leaves the record untouched.
    std::string c = a.contents.size() > 40 ? a.contents.substr(0, 40) + "..." : a.contents;
    // Line breaks become spaces so that one page's report stays on one line.
    for (char& ch : c)
      if (ch == '\n' || ch == '\r') ch = ' ';
    s += " \"" + c + "\"";
  }
  if (!a.title.empty()) s += " (" + a.title + ")";
  s += " #" + std::to_string(a.object);
  return s;
}

// Appends to a line that earlier calls may have begun, and puts "; " before an entry only when
// something is already there. Calls for add, change and remove can therefore follow one another on
// the same line.
void listPart(std::string& line, const char* verb, const std::vector<host::pdf::RecordedAnnot>& annots) {
  for (const host::pdf::RecordedAnnot& a : annots)
    line += std::string(line.empty() ? "" : "; ") + verb + " " + describe(a);
}

// Written by writeWorkerResult and compared for equality by readWorkerResult. Change it whenever
// the fields of the message change, so that a mismatched pair is refused instead of misread.
constexpr const char* kWorkerProtocol = "quillmark-worker 2";

Json annotsJson(const std::vector<host::pdf::RecordedAnnot>& annots) {
  // Created as an array explicitly so that a page with no annotations of a kind gives [] and not
  // null.
  Json list = Json::array();
  for (const host::pdf::RecordedAnnot& a : annots)
    list.push_back({{"object", a.object}, {"subtype", a.subtype}, {"title", a.title}, {"contents", a.contents}});
  return list;
}

// Seconds to the hundredth, as the table shows them.
double hundredths(double s) { return std::round(s * 100) / 100; }

// Serves both the --json line and the "json" part of a worker's message. Keys come out in the
// order they are set here. Some are conditional: "error" appears only for a nonzero status, and
// the counts and "perPage" only when a record was made.
Json outcomeJson(const FileOutcome& f) {
  Json j = {{"file", f.input}};
  j["output"] = f.output.empty() ? Json(nullptr) : Json(f.output);
  j["ok"] = f.status == 0;
  j["status"] = f.status;
  if (f.status != 0) j["error"] = f.failure;
  j["dryRun"] = f.dryRun;
  j["written"] = f.saved;
  // A negative count means the pages are not known, which becomes null here and "-" in the table.
  j["pages"] = f.pages < 0 ? Json(nullptr) : Json(f.pages);
  if (f.recorded) {
    const host::pdf::RunRecord& r = f.record;
    j["pagesAfter"] = r.pagesAfter;
    j["added"] = r.added;
    j["changed"] = r.changed;
    j["removed"] = r.removed;
    j["deletedPages"] = r.deleted;
    j["otherObjectsChanged"] = r.otherObjectsChanged;
    Json pages = Json::array();
    for (const host::pdf::PageRecord& p : r.pages)
      pages.push_back({{"page", p.page},
                       {"deleted", p.deleted},
                       {"added", annotsJson(p.added)},
                       {"changed", annotsJson(p.changed)},
                       {"removed", annotsJson(p.removed)}});
    j["perPage"] = pages;
  }
  j["reports"] = f.reports;
  j["notes"] = f.notes;
  // Rounded for readers, 1.23456 to 1.23; the separate "seconds" field of a worker's message keeps
  // the full value.
  j["seconds"] = hundredths(f.seconds);
  return j;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

}  // namespace

std::string changeSummary(const FileOutcome& f) {
  // Without a record the text comes from changedText, which readWorkerResult fills with the
  // worker's own summary. "-" therefore means that nothing is known about changes, while "nothing"
  // below means that a recorded run made none.
  if (!f.recorded) return f.changedText.empty() ? "-" : f.changedText;
  const host::pdf::RunRecord& r = f.record;
  std::vector<std::string> parts;
  if (r.added > 0) parts.push_back(std::to_string(r.added) + " added");
  if (r.changed > 0) parts.push_back(std::to_string(r.changed) + " changed");
  if (r.removed > 0) parts.push_back(std::to_string(r.removed) + " removed");
  if (r.deleted > 0) parts.push_back(counted(r.deleted, "page", "pages") + " deleted");
  if (parts.empty()) return "nothing";
  std::string s;
  // Three stamps added and one page deleted read "3 added, 1 page deleted"; kinds with a zero
  // count were left out above.
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i == 0 ? "" : ", ") + parts[i];
  return s;
}

// Reads f.record without looking at f.recorded, so call it for an outcome that has a record. The
// prefix goes before every line, the total included.
void printDryRunReport(std::FILE* out, const FileOutcome& f, const std::string& prefix) {
  const host::pdf::RunRecord& r = f.record;
  for (const host::pdf::PageRecord& p : r.pages) {
    std::string line;
    if (p.deleted) line = "delete the page";
    listPart(line, "add", p.added);
    listPart(line, "change", p.changed);
    listPart(line, "remove", p.removed);
    std::fprintf(out, "%spage %d: %s\n", prefix.c_str(), static_cast<int>(p.page), line.c_str());
  }
  // The noun agrees with the removed count, which stands next to it: "would add 12, change 0 and
  // remove 1 annotation, delete 0 pages (12 -> 12)".
  std::string total = "would add " + std::to_string(r.added) + ", change " + std::to_string(r.changed) +
                      " and remove " + counted(r.removed, "annotation", "annotations") + ", delete " +
                      counted(r.deleted, "page", "pages") + " (" + std::to_string(r.pagesBefore) + " -> " +
                      std::to_string(r.pagesAfter) + ")";
  if (r.otherObjectsChanged > 0)
    total += ", and change " + counted(r.otherObjectsChanged, "other object", "other objects");
  for (const std::string& report : f.reports) total += "; would write " + report;
  std::fprintf(out, "%s%s\n", prefix.c_str(), total.c_str());
}

std::string jsonOf(const FileOutcome& f) { return jsonText(outcomeJson(f)); }

void printSummaryTable(std::FILE* out, const std::vector<FileOutcome>& files, bool dryRun, const std::string& stopped) {
  // Starts at the length of the heading "file", then grows to the longest input name so that the
  // columns line up.
  std::size_t width = 4;
  for (const FileOutcome& f : files) width = std::max(width, f.input.size());
  // The column widths here must match those of the row format in the loop below.
  std::fprintf(out, "%-*s %7s  %-32s %7s %5s %8s  %s\n", static_cast<int>(width), "file", "pages", "changed", "reports",
               "notes", "seconds", "result");
  std::vector<std::string> failed, cut;
  for (const FileOutcome& f : files) {
    std::string pages = f.pages < 0 ? "-" : std::to_string(f.pages);
    std::string changed = changeSummary(f);
    // A stopped file shows its own text without "FAILED: ", since it didn't fail by itself. The
    // stopped flag counts only when the status is nonzero.
    std::string result = f.status == 0 ? "ok" : f.stopped ? f.failure : "FAILED: " + f.failure;
    std::fprintf(out, "%-*s %7s  %-32s %7zu %5zu %8s  %s\n", static_cast<int>(width), f.input.c_str(), pages.c_str(),
                 changed.c_str(), f.reports.size(), f.notes.size(), seconds(f.seconds).c_str(), result.c_str());
    // Each file with a nonzero status goes into exactly one of the two lists, which the
    // subtraction below relies on.
    if (f.status != 0) (f.stopped ? cut : failed).push_back(f.input);
  }
  // With five files, one failed and one stopped, this reads "3 of 5 files ran", followed by the
  // names under each heading.
  std::string last = std::to_string(files.size() - failed.size() - cut.size()) + " of " + std::to_string(files.size()) +
                     (files.size() == 1 ? " file" : " files") + " ran";
  // The pairs hold pointers, so the name lists are not copied.
  for (auto [what, names] : {std::pair{"failed", &failed}, std::pair{"stopped or not started", &cut}}) {
    if (names->empty()) continue;
    last += std::string("; ") + what + ":";
    for (const std::string& name : *names) last += " " + name;
  }
  if (!stopped.empty()) last += "; " + stopped;
  if (dryRun) last += "; dry run: nothing was written";
  std::fprintf(out, "%s\n", last.c_str());
}

// The record itself isn't sent. Its summary text and finished JSON object go instead, which is all
// the batch needs for its table and its --json line. The keys must match those that
// readWorkerResult asks for.
std::string writeWorkerResult(const FileOutcome& f) {
  Json result = {{"protocol", kWorkerProtocol}, {"status", f.status},    {"failure", f.failure}, {"pages", f.pages},
                 {"seconds", f.seconds},        {"saved", f.saved},      {"reports", f.reports}, {"notes", f.notes},
                 {"changed", changeSummary(f)}, {"json", outcomeJson(f)}};
  return jsonText(result);
}

bool readWorkerResult(const std::string& text, WorkerResult& result) {
  // With exceptions turned off, text that is not JSON, such as output cut short, gives a discarded
  // value that the next line turns into false.
  Json r = Json::parse(text, nullptr, false);
  if (r.is_discarded() || !r.is_object() || r.value("protocol", std::string()) != kWorkerProtocol) return false;
  try {
    // Fields are filled one by one, so a false return can leave the outcome partly set, and the
    // caller should then not use it. Fields not named here, such as input and output, keep what
    // the caller put in them.
    FileOutcome& f = result.outcome;
    f.status = r.at("status").get<int>();
    f.failure = r.at("failure").get<std::string>();
    f.pages = r.at("pages").get<std::int32_t>();
    f.seconds = r.at("seconds").get<double>();
    f.saved = r.at("saved").get<bool>();
    f.reports = r.at("reports").get<std::vector<std::string>>();
    f.notes = r.at("notes").get<std::vector<std::string>>();
    f.changedText = r.at("changed").get<std::string>();
    result.json = jsonText(r.at("json"));
  } catch (const Json::exception&) {
    return false;
  }
  return true;
}

}  // namespace tool
