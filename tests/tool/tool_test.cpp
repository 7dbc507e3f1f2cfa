// The quillmark command line: usage errors, help, and the menu command.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/fixtures.h"

namespace {

using qmtest::runTool;

int lineCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(ToolUsage, BadUsageGetsOneLineAndStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frob"}, {"menu", "--bogus"}, {"--bogus"}, {"menu", "extra-file"},
  };
  for (const auto& args : cases) {
    qmtest::RunResult r = runTool(args);
    SCOPED_TRACE(args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : ""));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quillmark: ", 0), 0u) << r.err;
  }
}

TEST(ToolUsage, HelpAndVersion) {
  qmtest::RunResult help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("menu"), std::string::npos);
  qmtest::RunResult version = runTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quillmark ", 0), 0u);
}

// "Numbering" and its "set" inside "Advanced", where the marker was.
const char kAdvancedTree[] =
    "Advanced  [Advanced]\n"
    "  Accessibility  [ADV:Accessibility]\n"
    "  Document Processing  [ADV:DocumentProcessing]\n"
    "  Numbering  [ADBE:Numbering]\n"
    "    set  [ADBE:set]\n"
    "  -  [endToolsGroup1]\n";

TEST(MenuCommand, PrintsNumberingInsideAdvancedEitherWay) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"menu"}, std::vector<std::string>{"menu", "--module", qmtest::modulePath()}}) {
    qmtest::RunResult r = runTool(args);
    SCOPED_TRACE(args.size() > 1 ? "module file" : "linked");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kAdvancedTree), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(MenuCommand, UnloadableModuleGetsOneLineNamingTheFile) {
  std::string dir = qmtest::makeTempDir("module");
  std::string text = dir + "/not-a-module.api";
  std::ofstream(text) << "this is text, not a module\n";
  const std::vector<std::string> modules = {
      dir + "/missing.api", text,
      std::string(QM_BIN_DIR) + "/libqmwinapi.so",  // a shared library without PlugInMain
  };
  for (const std::string& module : modules) {
    SCOPED_TRACE(module);
    qmtest::RunResult r = runTool({"menu", "--module", module});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(module), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
