// quillmark settings: load the font change's settings as the command would and
// print where they come from and every value read; with --check, also one
// warning for each thing the reader took silently. The check walks the lines
// as the profile reader classifies them (winapi's profileText and
// forEachProfileLine, the reader's own code) and asks the reader for each
// value, so the check and the reader cannot disagree.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/code_page.h"
#include "host/core/host.h"
#include "plugin/fontchange/fontchange.h"
#include "tool/commands.h"
#include "winapi/controls.h"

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

// --- the check ---

enum class KeyKind { kFont, kTitle, kGrowth, kSwitch, kText };

struct KnownKey {
  std::string name;
  KeyKind kind;
};

std::vector<KnownKey> knownKeys() {
  std::vector<KnownKey> keys;
  for (int i = 1; i <= kFontListEntries; ++i) keys.push_back({numbered(kNotChangeFontKeyFormat, i), KeyKind::kFont});
  for (int i = 1; i <= kFontListEntries; ++i) keys.push_back({numbered(kCheckFontKeyFormat, i), KeyKind::kFont});
  keys.push_back({kChangeFontKey, KeyKind::kFont});
  keys.push_back({kAddRectTopKey, KeyKind::kGrowth});
  keys.push_back({kAddRectRightKey, KeyKind::kGrowth});
  keys.push_back({kOutChangeTextKey, KeyKind::kSwitch});
  keys.push_back({kOutErrorTextKey, KeyKind::kSwitch});
  for (const char* title :
       {kTitleNormalChangeKey, kTitleFontErrorKey, kTitleCharacterErrorKey, kTitleFontAndCharacterErrorKey})
    keys.push_back({title, KeyKind::kTitle});
  return keys;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// Edits between two names, without regard to case.
std::size_t distance(const std::string& a, const std::string& b) {
  std::string x = lower(a), y = lower(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// What the reader hands over for a key of the settings section, read into a
// buffer of that size.
std::string readAs(const std::string& bytes, const std::string& key, std::size_t size) {
  std::vector<char> buffer(size);
  DWORD n = winapi::profileString(bytes.data(), bytes.size(), kSettingsSection, key.c_str(), "", buffer.data(),
                                  static_cast<DWORD>(size));
  return std::string(buffer.data(), n);
}

// The characters of a file with a byte order mark that the ANSI code page
// lacks, which the reader hands over as '?'.
std::size_t unmappedCharacters(const std::string& bytes, const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  bool utf8 = bytes.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
  bool utf16 = bytes.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
  if (!utf8 && !utf16) return 0;
  std::size_t marks = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '?' && (!utf16 || (i + 1 < bytes.size() && bytes[i + (p[0] == 0xFF ? 1 : -1)] == '\0')))
      ++marks;
  auto read = static_cast<std::size_t>(std::count(text.begin(), text.end(), '?'));
  return read > marks ? read - marks : 0;
}

// The warnings about the settings text, each with its line number.
std::vector<std::string> checkSettingsText(const std::string& bytes) {
  std::vector<std::string> warnings;
  auto warn = [&](std::size_t line, const std::string& text) {
    warnings.push_back((line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + text);
  };
  const std::string text = winapi::profileText(bytes.data(), bytes.size());
  if (std::count(text.begin(), text.end(), '\0') * 4 > static_cast<std::ptrdiff_t>(text.size()) && !text.empty()) {
    warn(0,
         "the file holds zero bytes between its characters (UTF-16 without a byte order mark?): the reader finds "
         "none of its keys; save it as 8-bit text or as UTF-16 with a byte order mark");
    return warnings;
  }
  if (std::size_t unmapped = unmappedCharacters(bytes, text))
    warn(0, std::to_string(unmapped) +
                " character(s) of the file have no place in the ANSI code page (Windows-1252): the reader reads "
                "each as '?'");
  const std::vector<KnownKey> keys = knownKeys();
  std::map<std::string, std::size_t> seen;  // key (lower case) -> line it was set on
  enum class Where { kNoSection, kGlobal, kOther, kGlobalAgain } where = Where::kNoSection;
  bool globalSeen = false;
  winapi::forEachProfileLine(text, [&](const winapi::ProfileLine& line) {
    const std::size_t lineNumber = line.number;
    const std::string name(line.name);
    switch (line.kind) {
      case winapi::ProfileLine::kBlank:
      case winapi::ProfileLine::kComment:
        return true;
      case winapi::ProfileLine::kNotAHeader:
        warn(lineNumber, "\"" + name + "\" has no ']': it is no section header, and the reader skips it");
        return true;
      case winapi::ProfileLine::kSection:
        if (lower(name) == kSettingsSection) {
          if (globalSeen) {
            where = Where::kGlobalAgain;
            warn(lineNumber, "a second [global] section: the reader reads only the first, so its keys are not read");
          } else {
            where = Where::kGlobal;
            globalSeen = true;
          }
        } else {
          where = Where::kOther;
          warn(lineNumber, "section [" + name + "] is not read: every setting belongs in [global]");
        }
        return true;
      case winapi::ProfileLine::kKey:
        break;
    }
    if (where == Where::kNoSection) {
      warn(lineNumber, "\"" + name + "\" comes before any section header and is not read; put it under [global]");
      return true;
    }
    if (where != Where::kGlobal) return true;  // said once for the section
    const KnownKey* known = nullptr;
    for (const KnownKey& k : keys)
      if (lower(k.name) == lower(name)) known = &k;
    if (known == nullptr) {
      const KnownKey* nearest = &keys[0];
      for (const KnownKey& k : keys)
        if (distance(k.name, name) < distance(nearest->name, name)) nearest = &k;
      warn(lineNumber, "unknown key \"" + name + "\" is not read (the nearest known key is \"" + nearest->name + "\")");
      return true;
    }
    auto [first, fresh] = seen.emplace(lower(name), lineNumber);
    if (!fresh) {
      warn(lineNumber,
           "\"" + known->name + "\" is set again; only its first line (" + std::to_string(first->second) + ") is read");
      return true;
    }
    if (!line.hasValue) {
      warn(lineNumber, "\"" + known->name + "\" has no '=': it sets nothing, and the default stands");
      return true;
    }
    // The whole value as the reader hands it over, and what fits its field.
    const std::string value = readAs(bytes, known->name, bytes.size() + 2);
    auto cutTo = [&](std::size_t size) {
      std::string read = readAs(bytes, known->name, size);
      if (read.size() < value.size())
        warn(lineNumber, "the value of \"" + known->name + "\" is " + std::to_string(value.size()) +
                             " characters long and is cut to its first " + std::to_string(read.size()));
    };
    switch (known->kind) {
      case KeyKind::kFont:
      case KeyKind::kText:
        cutTo(static_cast<std::size_t>(kFontNameSize));
        break;
      case KeyKind::kTitle:
        cutTo(static_cast<std::size_t>(kTitleSize));
        break;
      case KeyKind::kGrowth:
      case KeyKind::kSwitch: {
        if (value.empty()) break;  // the default, 0
        // The integer reader reads the value into 30 characters.
        const std::string digits = readAs(bytes, known->name, 30);
        winapi::ProfileNumber n = winapi::readProfileNumber(digits);
        std::string reads = "\"" + known->name + "=" + value + "\" reads as " + std::to_string(n.value);
        if (!n.digits)
          warn(lineNumber, reads + ": it is not a number");
        else if (n.wrapped)
          warn(lineNumber, reads + ": the number does not fit 32 bits and wraps");
        else if (n.trailing)
          warn(lineNumber, reads + ": the text after the number is ignored");
        else if (digits.size() < value.size())
          warn(lineNumber, reads + ": only its first " + std::to_string(digits.size()) + " characters are read");
        if (known->kind == KeyKind::kSwitch && n.value != 0 && n.value != 1)
          warn(lineNumber, "\"" + known->name + "\" is " + std::to_string(n.value) +
                               ", neither 0 nor 1: the switch is off (only 1 turns it on)");
        if (known->kind == KeyKind::kGrowth && (n.value > 32767 || n.value < -32767))
          warn(lineNumber, "\"" + known->name + "\" is " + std::to_string(n.value) +
                               " points; a rectangle grows by at most 32767 (the value is held to that)");
        break;
      }
    }
    return true;
  });
  return warnings;
}

// The bytes of the settings file, as its reader reads them (at most 1 MB of a
// regular file); false and why when they cannot be read.
bool readSettingsBytes(const std::string& path, std::string& bytes, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char chunk[8192];
  bool ok = true;
  while (bytes.size() < (1u << 20)) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

// The names as read that the font change refuses to write into rich text.
std::vector<std::string> unsafeNameWarnings() {
  std::vector<std::string> warnings;
  auto check = [&](const std::string& key, const char* value) {
    if (!Font_name_is_safe(value))
      warnings.push_back("the value of \"" + key +
                         "\" holds '\"', '<', '>' or '&': the font change refuses to run with it");
  };
  check(kChangeFontKey, FontChangeSettings.changeFont);
  for (int i = 0; i < kFontListEntries; ++i)
    check(numbered(kNotChangeFontKeyFormat, i + 1), FontChangeSettings.notChangeFonts[i]);
  return warnings;
}

// The file read in the host's code page: bytes that are no character there,
// and a UTF-8 file whose other characters the code page reads as others.
// A file that opens with a byte order mark is read by its mark, not in the code page.
std::vector<std::string> codePageWarnings(const std::string& bytes, int codePage) {
  std::vector<std::string> warnings;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0 || bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0)
    return warnings;
  const std::string cp = std::to_string(codePage);
  int invalid = 0;
  host::codePageToUtf8(bytes, codePage, &invalid);
  if (invalid > 0)
    warnings.push_back(std::to_string(invalid) + " byte(s) of the file are no character in code page " + cp +
                       ": titles holding them show U+FFFD (use --code-page for the file's own)");
  bool wide = false;
  for (unsigned char c : bytes) wide = wide || c >= 0x80;
  int invalidUtf8 = 0;
  host::codePageToUtf8(bytes, 65001, &invalidUtf8);
  if (codePage != 65001 && wide && invalidUtf8 == 0 && invalid == 0)
    warnings.push_back("the file looks like UTF-8, but its texts are read in code page " + cp +
                       ", so a title such as \"ge\xC3\xA4ndert\" shows as \"" +
                       host::codePageToUtf8("ge\xC3\xA4ndert", codePage) + "\"; save it in code page " + cp +
                       " or give --code-page 65001");
  return warnings;
}

int runSettings(const CommonOptions& options, bool check) {
  host::Controls controls;
  controls.echoNotes = true;
  controls.codePage = options.codePage;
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
  if (std::fflush(stdout) != 0) return 1;
  if (!check) return 0;
  std::vector<std::string> warnings;
  if (!file.problem.empty()) {
    warnings.push_back("the file " + file.problem + ", so every value is its default");
  } else if (file.exists) {
    std::string bytes, why;
    if (!readSettingsBytes(path, bytes, why))
      warnings.push_back("the file cannot be read (" + why + "), so every value is its default");
    else
      warnings = checkSettingsText(bytes);
    for (const std::string& w : codePageWarnings(bytes, options.codePage)) warnings.push_back(w);
  }
  for (const std::string& w : unsafeNameWarnings()) warnings.push_back(w);
  for (const std::string& w : warnings) std::printf("warning: %s\n", w.c_str());
  if (std::fflush(stdout) != 0) return 1;
  return warnings.empty() ? 0 : 1;
}

}  // namespace

void addSettingsCommand(CLI::App& app, CommonOptions& options, Action& action) {
  CLI::App* cmd = app.add_subcommand("settings",
                                     "Read the font change's settings file as the font change would and print "
                                     "its path and every value (defaults included)");
  addOptions(cmd, options, kSettings);
  setExample(cmd, "quillmark settings --host-dir /opt/host",
             "prints what /opt/host/plug_ins/Quillmark/ChangeFontSettings.ini sets, defaults included");
  cmd->callback([&] { action = [&] { return runSettings(options, options.check); }; });
}

}  // namespace tool
