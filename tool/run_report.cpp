// Reports of a run: dry-run lines, JSON, the batch summary, worker results.
#include "tool/run_report.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tool {

namespace {

std::string counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// An annotation for a line of the report: FreeText "3/12" (Numbering) #45.
std::string describe(const host::pdf::RecordedAnnot& a) {
  std::string s = a.subtype.empty() ? "annotation" : a.subtype;
  if (!a.contents.empty()) {
    std::string c = a.contents.size() > 40 ? a.contents.substr(0, 40) + "..." : a.contents;
    for (char& ch : c)
      if (ch == '\n' || ch == '\r') ch = ' ';
    s += " \"" + c + "\"";
  }
  if (!a.title.empty()) s += " (" + a.title + ")";
  s += " #" + std::to_string(a.object);
  return s;
}

void listPart(std::string& line, const char* verb, const std::vector<host::pdf::RecordedAnnot>& annots) {
  for (const host::pdf::RecordedAnnot& a : annots)
    line += std::string(line.empty() ? "" : "; ") + verb + " " + describe(a);
}

std::string jsonAnnots(const std::vector<host::pdf::RecordedAnnot>& annots) {
  std::string s = "[";
  for (std::size_t i = 0; i < annots.size(); ++i) {
    const host::pdf::RecordedAnnot& a = annots[i];
    s += std::string(i == 0 ? "" : ",") + "{\"object\":" + std::to_string(a.object) +
         ",\"subtype\":" + jsonString(a.subtype) + ",\"title\":" + jsonString(a.title) +
         ",\"contents\":" + jsonString(a.contents) + "}";
  }
  return s + "]";
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i == 0 ? "" : ",") + jsonString(items[i]);
  return s + "]";
}

// A field of a worker's result: one line, its line ends and backslashes escaped.
std::string field(const std::string& text) {
  std::string s;
  for (char c : text) {
    if (c == '\\')
      s += "\\\\";
    else if (c == '\n')
      s += "\\n";
    else
      s += c;
  }
  return s + "\n";
}

std::string unfield(const std::string& line) {
  std::string s;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      s += line[i + 1] == 'n' ? '\n' : line[i + 1];
      ++i;
    } else {
      s += line[i];
    }
  }
  return s;
}

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", s);
  return text;
}

}  // namespace

std::string jsonString(const std::string& text) {
  std::string s = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\t':
        s += "\\t";
        break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          s += esc;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  return s + "\"";
}

std::string changeSummary(const FileOutcome& f) {
  if (!f.recorded) return f.changedText.empty() ? "-" : f.changedText;
  const host::pdf::RunRecord& r = f.record;
  std::vector<std::string> parts;
  if (r.added > 0) parts.push_back(std::to_string(r.added) + " added");
  if (r.changed > 0) parts.push_back(std::to_string(r.changed) + " changed");
  if (r.removed > 0) parts.push_back(std::to_string(r.removed) + " removed");
  if (r.deleted > 0) parts.push_back(counted(r.deleted, "page", "pages") + " deleted");
  if (parts.empty()) return "nothing";
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) s += (i == 0 ? "" : ", ") + parts[i];
  return s;
}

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
  std::string total = "would add " + std::to_string(r.added) + ", change " + std::to_string(r.changed) +
                      " and remove " + counted(r.removed, "annotation", "annotations") + ", delete " +
                      counted(r.deleted, "page", "pages") + " (" + std::to_string(r.pagesBefore) + " -> " +
                      std::to_string(r.pagesAfter) + ")";
  if (r.otherObjectsChanged > 0)
    total += ", and change " + counted(r.otherObjectsChanged, "other object", "other objects");
  for (const std::string& report : f.reports) total += "; would write " + report;
  std::fprintf(out, "%s%s\n", prefix.c_str(), total.c_str());
}

std::string jsonOf(const FileOutcome& f) {
  std::string s = "{\"file\":" + jsonString(f.input);
  s += ",\"output\":" + (f.output.empty() ? std::string("null") : jsonString(f.output));
  s += ",\"ok\":" + std::string(f.status == 0 ? "true" : "false");
  s += ",\"status\":" + std::to_string(f.status);
  if (f.status != 0) s += ",\"error\":" + jsonString(f.failure);
  s += ",\"dryRun\":" + std::string(f.dryRun ? "true" : "false");
  s += ",\"written\":" + std::string(f.saved ? "true" : "false");
  s += ",\"pages\":" + (f.pages < 0 ? std::string("null") : std::to_string(f.pages));
  if (f.recorded) {
    const host::pdf::RunRecord& r = f.record;
    s += ",\"pagesAfter\":" + std::to_string(r.pagesAfter);
    s += ",\"added\":" + std::to_string(r.added) + ",\"changed\":" + std::to_string(r.changed) +
         ",\"removed\":" + std::to_string(r.removed) + ",\"deletedPages\":" + std::to_string(r.deleted) +
         ",\"otherObjectsChanged\":" + std::to_string(r.otherObjectsChanged);
    s += ",\"perPage\":[";
    for (std::size_t i = 0; i < r.pages.size(); ++i) {
      const host::pdf::PageRecord& p = r.pages[i];
      s += std::string(i == 0 ? "" : ",") + "{\"page\":" + std::to_string(p.page) +
           ",\"deleted\":" + (p.deleted ? "true" : "false") + ",\"added\":" + jsonAnnots(p.added) +
           ",\"changed\":" + jsonAnnots(p.changed) + ",\"removed\":" + jsonAnnots(p.removed) + "}";
    }
    s += "]";
  }
  s += ",\"reports\":" + jsonList(f.reports);
  s += ",\"notes\":" + jsonList(f.notes);
  s += ",\"seconds\":" + seconds(f.seconds);
  return s + "}";
}

void printSummaryTable(std::FILE* out, const std::vector<FileOutcome>& files, bool dryRun) {
  std::size_t width = 4;
  for (const FileOutcome& f : files) width = std::max(width, f.input.size());
  std::fprintf(out, "%-*s %7s  %-32s %7s %5s %8s  %s\n", static_cast<int>(width), "file", "pages", "changed", "reports",
               "notes", "seconds", "result");
  std::vector<std::string> failed;
  for (const FileOutcome& f : files) {
    std::string pages = f.pages < 0 ? "-" : std::to_string(f.pages);
    std::string changed = changeSummary(f);
    std::string result = f.status == 0 ? "ok" : "FAILED: " + f.failure;
    std::fprintf(out, "%-*s %7s  %-32s %7zu %5zu %8s  %s\n", static_cast<int>(width), f.input.c_str(), pages.c_str(),
                 changed.c_str(), f.reports.size(), f.notes.size(), seconds(f.seconds).c_str(), result.c_str());
    if (f.status != 0) failed.push_back(f.input);
  }
  std::string last = std::to_string(files.size() - failed.size()) + " of " + std::to_string(files.size()) +
                     (files.size() == 1 ? " file" : " files") + " ran";
  if (!failed.empty()) {
    last += "; failed:";
    for (const std::string& name : failed) last += " " + name;
  }
  if (dryRun) last += "; dry run: nothing was written";
  std::fprintf(out, "%s\n", last.c_str());
}

std::string writeWorkerResult(const FileOutcome& f) {
  std::string s = "quillmark-worker 1\n";
  s += field(std::to_string(f.status)) + field(f.failure) + field(std::to_string(f.pages)) + field(seconds(f.seconds));
  s += field(f.saved ? "1" : "0") + field(std::to_string(f.reports.size()));
  for (const std::string& r : f.reports) s += field(r);
  s += field(std::to_string(f.notes.size()));
  for (const std::string& n : f.notes) s += field(n);
  s += field(changeSummary(f)) + field(jsonOf(f));
  return s;
}

bool readWorkerResult(const std::string& text, WorkerResult& result) {
  std::istringstream in(text);
  std::string line;
  auto next = [&](std::string& value) {
    if (!std::getline(in, line)) return false;
    value = unfield(line);
    return true;
  };
  std::string v;
  if (!std::getline(in, line) || line != "quillmark-worker 1") return false;
  FileOutcome& f = result.outcome;
  if (!next(v)) return false;
  f.status = std::atoi(v.c_str());
  if (!next(f.failure) || !next(v)) return false;
  f.pages = std::atoi(v.c_str());
  if (!next(v)) return false;
  f.seconds = std::atof(v.c_str());
  if (!next(v)) return false;
  f.saved = v == "1";
  if (!next(v)) return false;
  for (int n = std::atoi(v.c_str()); n > 0; --n) {
    if (!next(v)) return false;
    f.reports.push_back(v);
  }
  if (!next(v)) return false;
  for (int n = std::atoi(v.c_str()); n > 0; --n) {
    if (!next(v)) return false;
    f.notes.push_back(v);
  }
  return next(f.changedText) && next(result.json);
}

}  // namespace tool
