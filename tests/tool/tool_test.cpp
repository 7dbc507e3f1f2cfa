// The quillmark command line: usage errors, help, and the menu command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/tool/tool_run.h"
#include "tool/options.h"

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

// Each mistake gets one line that names it and says what to do, not
// CLI11's wording of something else.
TEST(ToolUsage, MistakesAreNamedPlainly) {
  std::string sample = std::string(QM_SOURCE_DIR) + "/samples/twelve-pages.pdf";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
    const char* never;
  } cases[] = {
      {"page 0",
       {"number", "--page", "0", sample, "out.pdf"},
       "--page: must be a page number from 1 up (got 0)",
       "179769"},
      {"page not a number", {"number", "--page", "x", sample, "out.pdf"}, "must be a page number", "convert"},
      {"unknown option before the command", {"--frob"}, "unknown option --frob", "subcommand"},
      {"mistyped option", {"number", "--pgae", "3", sample, "out.pdf"}, "unknown option --pgae for number", "files"},
      {"one file too many", {"number", sample, "a.pdf", "b.pdf"}, "b.pdf is one file too many", "At Most"},
      {"no command", {}, "a command is needed", "subcommand"},
      {"help for no such command", {"help", "frob"}, "unknown command 'frob'", "subcommand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RunResult r = runTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
  }
}

// help, help COMMAND and --help agree; every command's help has a usage line
// that names its files and one example.
TEST(ToolUsage, HelpForEveryCommandShowsAnExample) {
  qmtest::RunResult all = runTool({"help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, runTool({"--help"}).out);
  std::vector<std::string> commands;
  std::size_t at = all.out.find("ommands:");
  ASSERT_NE(at, std::string::npos) << all.out;
  std::istringstream list(all.out.substr(at));
  std::string line;
  std::getline(list, line);
  while (std::getline(list, line) && line.rfind("  ", 0) == 0)
    commands.push_back(line.substr(2, line.find(' ', 2) - 2));
  EXPECT_GE(commands.size(), 4u) << all.out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    qmtest::RunResult help = runTool({"help", command});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: quillmark " + command), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Example:\n  quillmark " + command), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("(1x)"), std::string::npos) << help.out;
    EXPECT_EQ(help.out, runTool({command, "--help"}).out);
  }
  EXPECT_NE(runTool({"help", "number"}).out.find("Usage: quillmark number [OPTIONS] INPUT.pdf [OUTPUT.pdf]"),
            std::string::npos);
}

// A module named without a folder is the file in the current folder, not a
// library searched for on the library path.
TEST(ToolUsage, ModuleIsAPath) {
  std::string folder = std::filesystem::path(qmtest::modulePath()).parent_path().string();
  qmtest::RunResult r = qmtest::runToolWith({"menu", "--module", "Quillmark.api"}, {.cwd = folder});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Numbering"), std::string::npos) << r.out;
  std::string empty = qmtest::makeTempDir("nomodule");
  qmtest::RunResult missing = qmtest::runToolWith({"menu", "--module", "Quillmark.api"}, {.cwd = empty});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find(empty + "/Quillmark.api"), std::string::npos) << missing.err;
  std::filesystem::remove_all(empty);
}

// The settings file as the settings command finds it: only a regular file is
// read, never waiting on a FIFO or reading a device without end; one that
// cannot be read says so and why; one larger than what is read gets a note.
TEST(SettingsCommand, SettingsFileThatCannotBeReadIsSaidSo) {
  std::string host = qmtest::makeTempDir("settings");
  std::string folder = host + "/plug_ins/Quillmark";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(host, std::filesystem::perms::all);
  std::string file = folder + "/ChangeFontSettings.ini";
  struct Case {
    const char* name;
    std::function<void()> make;
    bool ordinaryUser;
    const char* state;  // on the first line of standard output
    const char* note;   // on standard error, or ""
  } cases[] = {
      {"FIFO", [&] { ::mkfifo(file.c_str(), 0666); }, false, "(exists but is a FIFO; it must be a regular file", ""},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, false,
       "(exists but is a character device", ""},
      {"unreadable, ordinary user",
       [&] {
         std::ofstream(file) << "[global]\nchange font=Courier\n";
         ::chmod(file.c_str(), 0600);
       },
       true, "(exists but cannot be read: Permission denied", ""},
      {"larger than 1 MB",
       [&] {
         std::ofstream out(file);
         out << "[global]\nchange font=Courier\n" << std::string(2 << 20, ';') << "\n";
       },
       false, "(found)", "larger than 1 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ordinaryUser && !qmtest::canRunAsOrdinaryUser(c.name)) continue;
    std::filesystem::remove(file);
    c.make();
    qmtest::RunResult r =
        qmtest::runToolWith({"settings", "--host-dir", host}, {.cwd = host, .ordinaryUser = c.ordinaryUser});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(first.find(c.state), std::string::npos) << first;
    EXPECT_EQ(r.err.find(c.note) != std::string::npos, true) << r.err;
    if (!*c.note) {
      EXPECT_EQ(r.err, "");
    }
  }
  // The first megabyte is read: its value counts.
  EXPECT_NE(runTool({"settings", "--host-dir", host}).out.find("change font=Courier"), std::string::npos);
  std::filesystem::remove_all(host);
}

// The README names every option of the tool's one list of them, as the
// start of a code span, and each command's help lists its own.
TEST(ToolUsage, TheReadmeAndTheHelpNameEveryOption) {
  std::string readme = qmtest::readFile(std::string(QM_SOURCE_DIR) + "/README.md");
  for (const tool::OptionSpec& option : tool::optionList()) {
    EXPECT_NE(readme.find(std::string("`") + option.name), std::string::npos) << option.name;
    EXPECT_NE(option.commands, 0u) << option.name;
  }
  std::string help = runTool({"help", "number"}).out;
  for (const char* name : {"--password", "--out-dir", "--renumber", "--jobs"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
  EXPECT_EQ(help.find("--answer"), std::string::npos);
}

// A value that begins with '-' is a value: the password "-secret" opens the
// document it locks, given as --password -secret or --password=-secret.
TEST(ToolUsage, AValueMayBeginWithADash) {
  std::string dir = qmtest::makeTempDir("dash");
  std::string locked = dir + "/locked.pdf";
  qmtest::FixtureLock lock;
  lock.userPassword = "-secret";
  lock.ownerPassword = "owner-pass";
  qmtest::makeEncryptedPdf(locked, qmtest::plainPages(2), lock);
  for (std::vector<std::string> password :
       {std::vector<std::string>{"--password", "-secret"}, std::vector<std::string>{"--password=-secret"}}) {
    std::vector<std::string> args = {"annots"};
    args.insert(args.end(), password.begin(), password.end());
    args.push_back(locked);
    qmtest::RunResult r = runTool(args);
    EXPECT_EQ(r.status, 0) << password[0] << ": " << r.err;
    EXPECT_NE(r.out.find("0 annotations"), std::string::npos) << r.out;
  }
  EXPECT_NE(runTool({"annots", "--password", "-wrong", locked}).status, 0);
  std::filesystem::remove_all(dir);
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
