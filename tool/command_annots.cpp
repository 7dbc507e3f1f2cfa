// quillmark annots: list every annotation of a document (page, index,
// subtype, title, rectangle, the font families its rich text names, the
// start of its plain text) and what the font change would make of each
// FreeText annotation with the settings of --host-dir, and count those. Reads
// only. The rich text goes through the plug-in's own routines: its
// extraction for the plain text, its rewriting for the font and character
// checks.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/core/host.h"
#include "host/pdf/page_annots.h"
#include "hostapi/text_rules.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/reports/reports.h"
#include "tool/commands.h"
#include "tool/json.h"
#include "tool/runner.h"

namespace tool {

namespace {

constexpr std::size_t kTextShown = 40;  // characters of plain text listed

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16BE units (after FE FF, when there) as UTF-8; at most `limit` characters.
std::string utf16ToUtf8(const unsigned char* p, std::size_t length, std::size_t limit) {
  std::size_t i = hostapi::Has_utf16_mark(reinterpret_cast<const char*>(p), length) ? 2 : 0;
  std::string out;
  for (std::size_t n = 0; i + 1 < length && n < limit; i += 2, ++n) {
    std::uint32_t c = (static_cast<std::uint32_t>(p[i]) << 8) | p[i + 1];
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
      std::uint32_t low = (static_cast<std::uint32_t>(p[i + 2]) << 8) | p[i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(out, c);
  }
  return out;
}

// The first characters of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < limit) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return text.substr(0, std::min(i, text.size()));
}

// The font names of every "font-family:" list, in order, each once, read as
// the font change reads the lists.
std::vector<std::string> fontFamilies(const std::string& rc) {
  std::vector<std::string> names;
  const auto* t = reinterpret_cast<const unsigned char*>(rc.data());
  const int unit = hostapi::Has_utf16_mark(rc.data(), static_cast<long long>(rc.size())) ? 2 : 1;
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(rc.size() / unit, 0x7fffffff));
  QmMarkupState state = {0, 0, 0};
  std::int32_t at = 0, keyword = 0, from = 0, end = 0;
  unsigned quote = 0;
  while (qm_next_font_list(t, n, unit, &at, &state, &keyword, &from, &end, &quote)) {
    std::vector<char> list(static_cast<std::size_t>(end - from) + 1);
    const int count = qm_font_names(t, unit, from, end, quote, list.data(), static_cast<std::int32_t>(list.size()));
    const char* name = list.data();
    for (int k = 0; k < count; ++k, name += std::strlen(name) + 1) {
      bool seen = false;
      for (const std::string& known : names) seen = seen || known == name;
      if (!seen) names.emplace_back(name);
    }
  }
  return names;
}

// The plain text of the rich text by the plug-in's extraction, or the
// contents when there is no rich text; its first characters.
std::string plainStart(const host::pdf::AnnotEntry& a) {
  if (!a.hasRichText) return firstCharacters(a.contents, kTextShown);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(a.richText.size(), 0x7fffffff));
  char* block = hostapi::Has_utf16_mark(a.richText.data(), a.richText.size())
                    ? Richtext_to_text_utf16(a.richText.data(), length)
                    : Richtext_to_text(a.richText.data(), length);
  if (block == nullptr) return std::string();
  std::string text = utf16ToUtf8(reinterpret_cast<const unsigned char*>(block),
                                 static_cast<std::size_t>(gConvertedLength), kTextShown);
  std::free(block);
  return text;
}

// What the font change's rewriting finds in a rich text.
std::string scanOutcome(const std::string& richText) {
  if (richText.size() > static_cast<std::size_t>(kRichTextMaxLength)) return "too long";
  const auto length = static_cast<std::int32_t>(richText.size());
  char* result = hostapi::Has_utf16_mark(richText.data(), richText.size())
                     ? Replace_rc_font_utf16(richText.data(), length)
                     : Replace_rc_font(richText.data(), length);
  std::free(result);
  if (gCheckFontFound != 0 && gHighCharRefFound != 0) return "font and character error";
  if (gCheckFontFound != 0) return "font error";
  if (gHighCharRefFound != 0) return "character error";
  return result != nullptr ? "change" : "too long";
}

// What the font change would make of the annotation: "" for one it passes
// by. As the command does, a character error alone converts full-width
// contents to ASCII and scans the rich text the host then holds again.
std::string fontChangeOutcome(const host::pdf::AnnotEntry& a) {
  if (a.subtype != "FreeText" || !a.hasRichText) return std::string();
  std::string outcome = scanOutcome(a.richText);
  if (outcome != "character error") return outcome;
  std::string contents = a.contentsBytes, richText;
  if (contents.size() >= static_cast<std::size_t>(INT32_MAX) ||
      !Convert_fullwidth_text(contents.data(), static_cast<std::int32_t>(contents.size())) ||
      !host::pdf::richTextAfterContents(a, contents, richText))
    return outcome;
  std::string second = scanOutcome(richText);
  return second == "change" ? second : outcome;
}

std::string oneLine(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return s;
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string rectText(const std::array<double, 4>& r, const char* separator) {
  return number(r[0]) + separator + number(r[1]) + separator + number(r[2]) + separator + number(r[3]);
}

// The rectangle as viewers read it: left and bottom the smaller coordinates.
std::array<double, 4> normalised(const std::array<double, 4>& r) {
  return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

struct Counts {
  long long changes = 0, fontErrors = 0, characterErrors = 0, both = 0;
  void add(const std::string& outcome) {
    changes += outcome == "change" ? 1 : 0;
    fontErrors += outcome == "font error" || outcome == "font and character error" ? 1 : 0;
    characterErrors += outcome == "character error" || outcome == "font and character error" ? 1 : 0;
    both += outcome == "font and character error" ? 1 : 0;
  }
};

Json rowJson(const host::pdf::AnnotEntry& a, const std::vector<std::string>& fonts, const std::string& text,
             const std::string& outcome) {
  if (!a.annotation)
    return {{"page", a.page}, {"index", a.index}, {"annotation", false}, {"notAnnotation", a.notAnnotation}};
  Json row = {{"page", a.page},       {"index", a.index}, {"annotation", true}, {"object", a.object},
              {"subtype", a.subtype}, {"title", a.title}, {"rect", nullptr}};
  if (a.hasRect) {
    row["rect"] = normalised(a.rect);
    if (normalised(a.rect) != a.rect) row["rectStored"] = a.rect;
  }
  row["fonts"] = fonts;
  row["text"] = text;
  if (a.richTextUnreadable) row["richTextUnreadable"] = true;
  row["fontChange"] = outcome.empty() ? Json(nullptr) : Json(outcome);
  return row;
}

void printRow(const host::pdf::AnnotEntry& a, const std::vector<std::string>& fonts, const std::string& text,
              const std::string& outcome) {
  if (!a.annotation) {
    std::printf("%4d %5d  %-10s %s\n", static_cast<int>(a.page), static_cast<int>(a.index), "-",
                ("not an annotation (" + a.notAnnotation + ")").c_str());
    return;
  }
  std::string fontList;
  for (const std::string& f : fonts) fontList += (fontList.empty() ? "" : ",") + f;
  std::string shown = a.richTextUnreadable ? "(rich text that cannot be read)" : oneLine(text);
  std::printf("%4d %5d  %-10s %-16s %-27s %-20s %-24s %s\n", static_cast<int>(a.page), static_cast<int>(a.index),
              (a.subtype.empty() ? "-" : a.subtype).c_str(), oneLine(a.title).c_str(),
              (a.hasRect ? rectText(normalised(a.rect), " ") : "-").c_str(),
              (fontList.empty() ? "-" : fontList).c_str(), (outcome.empty() ? "-" : outcome).c_str(), shown.c_str());
}

StepResult printListing(Run& run) {
  const bool json = run.options.json;
  std::vector<host::pdf::AnnotEntry> annots = host::pdf::listAnnotations(*run.host, run.doc);
  Counts counts;
  std::size_t annotations = 0;
  Json rows = Json::array();
  if (!json)
    std::printf("%4s %5s  %-10s %-16s %-27s %-20s %-24s %s\n", "page", "index", "subtype", "title", "rect", "fonts",
                "font change", "text");
  for (const host::pdf::AnnotEntry& a : annots) {
    std::vector<std::string> fonts = a.hasRichText ? fontFamilies(a.richText) : std::vector<std::string>();
    std::string text = a.annotation ? plainStart(a) : std::string();
    std::string outcome = a.annotation ? fontChangeOutcome(a) : std::string();
    counts.add(outcome);
    annotations += a.annotation ? 1 : 0;
    if (json)
      rows.push_back(rowJson(a, fonts, text, outcome));
    else
      printRow(a, fonts, text, outcome);
  }
  const std::size_t others = annots.size() - annotations;
  if (json) {
    Json listing = {{"file", run.job.input},
                    {"annotations", rows},
                    {"notAnnotations", others},
                    {"fontChange",
                     {{"changes", counts.changes},
                      {"fontErrors", counts.fontErrors},
                      {"characterErrors", counts.characterErrors},
                      {"fontAndCharacterErrors", counts.both}}}};
    std::printf("%s\n", jsonText(listing).c_str());
  } else {
    std::printf("%zu annotations", annotations);
    if (others > 0) std::printf(" and %zu %s", others, others == 1 ? "entry that is none" : "entries that are none");
    std::printf("; the font change would make %lld %s, %lld font %s and %lld character %s", counts.changes,
                counts.changes == 1 ? "change" : "changes", counts.fontErrors,
                counts.fontErrors == 1 ? "error" : "errors", counts.characterErrors,
                counts.characterErrors == 1 ? "error" : "errors");
    if (counts.both > 0) std::printf(" (%lld with both)", counts.both);
    std::printf("\n");
  }
  return std::fflush(stdout) == 0 ? StepResult() : stopRun("standard output cannot be written");
}

// The listing needs the plug-in loaded only for the settings; the command
// itself does nothing.
extern "C" void List_nothing(void*) {}

}  // namespace

void addAnnotsCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand(
      "annots",
      "List every annotation (page, index, subtype, title, rectangle, the fonts its rich text names, the start of "
      "its text) and what the font change would make of each, with the settings of --host-dir; writes nothing");
  addOptions(cmd, options, kAnnots);
  cmd->add_option("files", options.files, "INPUT.pdf")->expected(1);
  setExample(cmd, "quillmark annots --host-dir /tmp/qm-host plan.pdf",
             "lists plan.pdf's annotations and counts what the font change would change and refuse");
  cmd->callback([&] {
    action = [&] {
      DocumentCommand list;
      list.name = "annotation listing";
      list.procedure = &List_nothing;
      list.writes = false;
      list.readsSettings = true;
      // The settings as the font change reads them, while the plug-in is loaded.
      list.prepare = [](Run&) {
        Import_changefont_settingfile();
        return StepResult();
      };
      list.report = &printListing;
      return runOnDocument(options, list);
    };
  });
}

}  // namespace tool
