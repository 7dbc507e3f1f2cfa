// Throughput of the rich-text font rewriting, both members, on a text of the
// largest size the font change passes (4,093 bytes) full of font lists.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/fontchange/fontchange.h"

namespace {

constexpr std::size_t kTextLength = 4093;

void useSettings() {
  std::memset(&FontChangeSettings, 0, sizeof FontChangeSettings);
  std::strcpy(FontChangeSettings.changeFont, "Arial");
  std::strcpy(FontChangeSettings.notChangeFonts[0], "serif");
  std::strcpy(FontChangeSettings.notChangeFonts[1], "sans-serif");
  for (int i = 0; i < 10; ++i) std::strcpy(FontChangeSettings.checkFonts[i], ("Check" + std::to_string(i)).c_str());
}

// Mark-up with a font list every ~90 characters: protected, replaced, with and
// without commas, and character references.
std::string markup(std::size_t characters) {
  static const char* const kSpans[] = {
      "<span style=\"font-family:Helvetica,serif;font-size:12pt\">Text &amp; more</span>",
      "<span style=\"font-family:'MS Gothic',sans-serif\">&#12354;&#65;</span>",
      "<p style=\"font-family:Times\">plain words</p>",
      "<span style=\"font-family:serif\">kept</span>",
  };
  std::string out = "<?xml version=\"1.0\"?><body xmlns=\"http://www.w3.org/1999/xhtml\">";
  for (std::size_t k = 0; out.size() < characters; ++k) out += kSpans[k % 4];
  out.resize(characters);
  return out;
}

void BM_ReplaceRcFont(benchmark::State& state) {
  useSettings();
  std::string text = markup(kTextLength);
  for (auto _ : state) {
    char* result = Replace_rc_font(text.data(), static_cast<std::int32_t>(text.size()));
    benchmark::DoNotOptimize(result);
    std::free(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceRcFont);

void BM_ReplaceRcFontUtf16(benchmark::State& state) {
  useSettings();
  // FE FF and 2,045 units of the same mark-up, and one byte more: 4,093 bytes.
  std::string eight = markup((kTextLength - 2) / 2);
  std::string text = "\xFE\xFF";
  for (char c : eight) {
    text += '\0';
    text += c;
  }
  text += '\0';
  for (auto _ : state) {
    char* result = Replace_rc_font_utf16(text.data(), static_cast<std::int32_t>(text.size()));
    benchmark::DoNotOptimize(result);
    std::free(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceRcFontUtf16);

}  // namespace

BENCHMARK_MAIN();
