// quillmark settings: load the font change's settings as the command would and
// print where they come from and every value read.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "host/core/host.h"
#include "plugin/fontchange/fontchange.h"
#include "tool/commands.h"

namespace tool {

namespace {

void printString(const std::string& key, const char* value) {
  std::fwrite(key.data(), 1, key.size(), stdout);
  std::fputc('=', stdout);
  std::fputs(value, stdout);
  std::fputc('\n', stdout);
}

void printInt(const char* key, std::int32_t value) { std::printf("%s=%d\n", key, static_cast<int>(value)); }

std::string numbered(const char* format, int n) {
  char key[64];
  std::snprintf(key, sizeof key, format, n);
  return key;
}

int runSettings(const CommonOptions& options) {
  host::Controls controls;
  controls.echoNotes = true;
  host::Host h(controls);
  host::LoadResult r = startPlugin(h, options);
  if (!r.ok()) {
    std::fprintf(stderr, "quillmark: the plug-in did not finish loading; it has no commands\n");
    h.shutdown();
    return 1;
  }

  // What the file is, before the profile calls read it: they read only a
  // regular file, and at most its first megabyte.
  SettingsFile file = inspectSettingsFile();
  bool loaded = Import_changefont_settingfile();
  char path[kSettingsPathSize];
  bool havePath = Get_changefont_setting_path(path, sizeof path);
  h.shutdown();
  if (!loaded || !havePath) {
    std::fprintf(stderr, "quillmark: no settings path can be formed\n");
    return 1;
  }

  std::string state = !file.exists            ? "not found: every value is its default"
                      : !file.problem.empty() ? "exists but " + file.problem + ": every value is its default"
                                              : "found";
  // "exists but exists but ..." reads badly: the problem may start with it.
  if (file.problem.rfind("exists but ", 0) == 0) state = file.problem + ": every value is its default";
  std::printf("settings file: %s (%s)\n", path, state.c_str());
  if (file.larger) std::fprintf(stderr, "quillmark: note: %s\n", settingsLimitNote(path).c_str());
  const FontChangeSettingsRecord& s = FontChangeSettings;
  for (int i = 0; i < kFontListEntries; ++i) printString(numbered(kNotChangeFontKeyFormat, i + 1), s.notChangeFonts[i]);
  for (int i = 0; i < kFontListEntries; ++i) printString(numbered(kCheckFontKeyFormat, i + 1), s.checkFonts[i]);
  printString(kChangeFontKey, s.changeFont);
  printInt(kAddRectTopKey, s.addRectTop);
  printInt(kAddRectRightKey, s.addRectRight);
  printInt(kOutChangeTextKey, s.outChangeText);
  printInt(kOutErrorTextKey, s.outErrorText);
  printString(kTitleNormalChangeKey, s.titleNormalChange);
  printString(kTitleFontErrorKey, s.titleFontError);
  printString(kTitleCharacterErrorKey, s.titleCharacterError);
  printString(kTitleFontAndCharacterErrorKey, s.titleFontAndCharacterError);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

void addSettingsCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("settings",
                                     "Read the font change's settings file as the font change would and print "
                                     "its path and every value (defaults included)");
  addCommonOptions(cmd, options, kHostDir);
  setExample(cmd, "quillmark settings --host-dir /opt/host",
             "prints what /opt/host/plug_ins/Quillmark/ChangeFontSettings.ini sets, defaults included");
  cmd->callback([&] { action = [&] { return runSettings(options); }; });
}

}  // namespace tool
