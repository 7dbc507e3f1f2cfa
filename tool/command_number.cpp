// quillmark number: choose Advanced > Numbering > set through the host's menu
// on the document, save, and say which pages got no stamp.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "host/pdf/documents.h"
#include "host/pdf/inspect.h"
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

// What the document showed before the run and after it: pages that got no
// new stamp, pages that already had one, a document without pages.
int verdict(const std::vector<std::int32_t>& before, host::Host& h, hostapi::Document doc, const std::string& input,
            const std::string& output) {
  std::vector<std::int32_t> after = host::pdf::numberingStamps(h, doc);
  if (after.empty()) {
    note(input + " has no pages; nothing was stamped");
    return 0;
  }
  std::vector<std::int32_t> missed;
  std::int32_t already = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::int32_t had = i < before.size() ? before[i] : 0;
    if (after[i] <= had) missed.push_back(static_cast<std::int32_t>(i + 1));
    already += had > 0 ? 1 : 0;
  }
  if (already > 0)
    note(std::to_string(already) + (already == 1 ? " page already carried a stamp" : " pages already carried a stamp") +
         " and got another");
  if (!missed.empty()) {
    std::string count = std::to_string(after.size());
    return fail((missed.size() == 1 ? "page " : "pages ") + pageList(missed) + " of " + count +
                " got no stamp: the host could not read " + (missed.size() == 1 ? "it" : "them") + "; " + output +
                " holds the other pages' stamps");
  }
  return 0;
}

}  // namespace

void addNumberCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand(
      "number", "Stamp every page with \"page/count\" at its top left through the menu item Numbering > set, and save");
  addCommonOptions(cmd, options, kHostDir | kModule | kPassword | kPage | kReplaceInput);
  cmd->add_option("files", options.files, "INPUT.pdf [OUTPUT.pdf]")->expected(1, 2);
  setExample(cmd, "quillmark number report.pdf numbered.pdf",
             "writes numbered.pdf: report.pdf with \"1/12\" ... \"12/12\" at the top left of its pages");
  cmd->callback([&] {
    action = [&] {
      auto before = std::make_shared<std::vector<std::int32_t>>();
      DocumentCommand number;
      number.name = "numbering";
      number.menuItem = "ADBE:set";
      number.before = [before](host::Host& h, hostapi::Document doc) { *before = host::pdf::numberingStamps(h, doc); };
      std::string input = options.files.empty() ? "" : options.files[0];
      std::string output = options.replaceInput || options.files.size() < 2 ? input : options.files[1];
      number.verdict = [before, input, output](host::Host& h, hostapi::Document doc) {
        return verdict(*before, h, doc, input, output);
      };
      return runOnDocument(options, number);
    };
  });
}

}  // namespace tool
