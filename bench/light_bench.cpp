// The light reader on a 100,000-page document with annotations (written once
// by bench/make_pages.py, as a table file and as a cross-reference-stream
// file with object streams): opening it, its page list, and its page list
// with every page dictionary and annotation read; beside qpdf opening the
// same bytes and listing its pages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <qpdf/QPDF.hh>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/pdf/light_file.h"

namespace {

namespace light = host::pdf::light;

constexpr int kPages = 100000;

// The document's bytes, made on first use.
const std::string& document(bool xrefStream) {
  static std::map<bool, std::string> made;
  auto it = made.find(xrefStream);
  if (it != made.end()) return it->second;
  std::string path = "/tmp/qm-light-bench-" + std::to_string(::getpid()) + (xrefStream ? "-stream" : "-table") + ".pdf";
  std::string make = "/usr/bin/python3 '" QM_SOURCE_DIR "/bench/make_pages.py' " + std::to_string(kPages) + " '" + path +
                     "' --annots" + (xrefStream ? " --xref-stream" : "");
  if (std::system(make.c_str()) != 0) throw std::runtime_error("make_pages.py failed");
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  ::unlink(path.c_str());
  return made[xrefStream] = bytes.str();
}

std::unique_ptr<light::File> open(const std::string& bytes, benchmark::State& state) {
  std::string why;
  auto file = light::File::open(bytes, why);
  if (!file) state.SkipWithError(why.c_str());
  return file;
}

void BM_LightOpen(benchmark::State& state) {
  const std::string& bytes = document(state.range(0) != 0);
  for (auto _ : state) {
    auto file = open(bytes, state);
    benchmark::DoNotOptimize(file);
    if (!file) break;
    state.counters["entries"] = file->entryLimit();
  }
}

void BM_LightPages(benchmark::State& state) {
  const std::string& bytes = document(state.range(0) != 0);
  for (auto _ : state) {
    auto file = open(bytes, state);
    if (!file) break;
    std::vector<light::Ref> pages;
    std::string why;
    if (!light::readPages(*file, pages, why)) state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(pages);
  }
}

void BM_LightPagesAndAnnotations(benchmark::State& state) {
  const std::string& bytes = document(state.range(0) != 0);
  for (auto _ : state) {
    auto file = open(bytes, state);
    if (!file) break;
    std::vector<light::Ref> pages;
    std::vector<light::Value> dictionaries;
    std::string why;
    if (!light::readPages(*file, pages, dictionaries, why)) state.SkipWithError(why.c_str());
    std::size_t annots = 0;
    for (const auto& page : dictionaries) {
      if (const light::Value* a = page.get("Annots"))
        for (const auto& item : a->items) {
          light::Value annot;
          if (item.kind == light::Value::kRef && file->object(item.ref, annot, why)) ++annots;
        }
    }
    state.counters["annotations"] = static_cast<double>(annots);
  }
}

void BM_QpdfPages(benchmark::State& state) {
  const std::string& bytes = document(state.range(0) != 0);
  for (auto _ : state) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processMemoryFile("bench", bytes.data(), bytes.size());
    benchmark::DoNotOptimize(q.getAllPages().size());
  }
}

// Argument: 0 a table file, 1 a cross-reference stream with object streams.
BENCHMARK(BM_LightOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightPagesAndAnnotations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QpdfPages)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
