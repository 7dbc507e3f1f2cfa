// quillmark settings: load the font change's settings as the command would and
// print where they come from and every value read; with --check, also one
// warning for each thing the reader took silently. The check is a reader of
// its own that follows the private-profile rules the font change's reader
// follows (winapi/profile.cpp): lines end at LF or CR, blanks around names and
// values do not count, ';' starts a comment, a section header runs to the
// last ']' of its line, names compare without regard to case, only the first
// section of a name and the first line of a key count, one pair of matching
// quotes around a value is not part of it, and a number is blanks, a sign and
// digits, kept to 32 bits.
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

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == 0x1A; }

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && isBlank(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && isBlank(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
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

// The value as the reader hands it over: one pair of matching quotes off,
// nothing from a zero byte on.
std::string unquote(std::string v) {
  std::size_t zero = v.find('\0');
  if (zero != std::string::npos) v.resize(zero);
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// A number as the integer reader reads it, and what it passed over silently.
struct NumberRead {
  std::int32_t value = 0;
  bool wrapped = false;   // the digits do not fit 32 bits
  bool trailing = false;  // text after the number
  bool digits = false;
};

NumberRead readNumber(const std::string& text) {
  NumberRead r;
  std::size_t i = 0;
  while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint32_t value = 0;
  long double exact = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    r.digits = true;
    value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    exact = exact * 10 + (text[i] - '0');
  }
  if (negative) {
    value = 0u - value;
    exact = -exact;
  }
  r.value = static_cast<std::int32_t>(value);
  r.wrapped = exact > 2147483647.0L || exact < -2147483648.0L;
  r.trailing = i < text.size();
  return r;
}

// The warnings about the settings text, each with its line number.
std::vector<std::string> checkSettingsText(const std::string& bytes) {
  std::vector<std::string> warnings;
  auto warn = [&](std::size_t line, const std::string& text) {
    warnings.push_back((line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + text);
  };
  if (bytes.size() >= 2 &&
      ((static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) ||
       (static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF))) {
    warn(0,
         "the file is in UTF-16: the reader finds none of its keys, so every value is its default; save it as "
         "8-bit text (ANSI or UTF-8)");
    return warnings;
  }
  if (std::count(bytes.begin(), bytes.end(), '\0') * 4 > static_cast<std::ptrdiff_t>(bytes.size()) && !bytes.empty()) {
    warn(0,
         "the file holds zero bytes between its characters (UTF-16 without a byte order mark?): the reader finds "
         "none of its keys; save it as 8-bit text");
    return warnings;
  }
  const std::vector<KnownKey> keys = knownKeys();
  std::map<std::string, std::size_t> seen;  // key (lower case) -> line it was set on
  enum class Where { kNoSection, kGlobal, kOther, kGlobalAgain } where = Where::kNoSection;
  bool globalSeen = false;
  std::size_t at = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (std::size_t lineNumber = 1; at < bytes.size(); ++lineNumber) {
    std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = trim(bytes.substr(at, end - at));
    // A CR LF pair ends one line, as an editor counts them.
    at = end + 1;
    if (end < bytes.size() && bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string::npos || close == 0) {
        warn(lineNumber, "\"" + line + "\" has no ']': it is no section header, and the reader skips it");
        continue;
      }
      std::string name = trim(line.substr(1, close - 1));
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
      continue;
    }
    std::size_t eq = line.find('=');
    std::string name = trim(line.substr(0, eq));
    if (where == Where::kNoSection) {
      warn(lineNumber, "\"" + name + "\" comes before any section header and is not read; put it under [global]");
      continue;
    }
    if (where != Where::kGlobal) continue;  // said once for the section
    const KnownKey* known = nullptr;
    for (const KnownKey& k : keys)
      if (lower(k.name) == lower(name)) known = &k;
    if (known == nullptr) {
      const KnownKey* nearest = &keys[0];
      for (const KnownKey& k : keys)
        if (distance(k.name, name) < distance(nearest->name, name)) nearest = &k;
      warn(lineNumber, "unknown key \"" + name + "\" is not read (the nearest known key is \"" + nearest->name + "\")");
      continue;
    }
    auto [first, fresh] = seen.emplace(lower(name), lineNumber);
    if (!fresh) {
      warn(lineNumber,
           "\"" + known->name + "\" is set again; only its first line (" + std::to_string(first->second) + ") is read");
      continue;
    }
    if (eq == std::string::npos) {
      warn(lineNumber, "\"" + known->name + "\" has no '=': it sets nothing, and the default stands");
      continue;
    }
    std::string value = unquote(trim(line.substr(eq + 1)));
    switch (known->kind) {
      case KeyKind::kFont:
      case KeyKind::kText:
        if (value.size() > static_cast<std::size_t>(kFontNameSize - 1))
          warn(lineNumber, "the value of \"" + known->name + "\" is " + std::to_string(value.size()) +
                               " characters long and is cut to its first " + std::to_string(kFontNameSize - 1));
        break;
      case KeyKind::kTitle:
        if (value.size() > static_cast<std::size_t>(kTitleSize - 1))
          warn(lineNumber, "the value of \"" + known->name + "\" is " + std::to_string(value.size()) +
                               " characters long and is cut to its first " + std::to_string(kTitleSize - 1));
        break;
      case KeyKind::kGrowth:
      case KeyKind::kSwitch: {
        if (value.empty()) break;  // the default, 0
        NumberRead n = readNumber(value);
        std::string reads = "\"" + known->name + "=" + value + "\" reads as " + std::to_string(n.value);
        if (!n.digits)
          warn(lineNumber, reads + ": it is not a number");
        else if (n.wrapped)
          warn(lineNumber, reads + ": the number does not fit 32 bits and wraps");
        else if (n.trailing)
          warn(lineNumber, reads + ": the text after the number is ignored");
        if (known->kind == KeyKind::kSwitch && n.value != 0 && n.value != 1)
          warn(lineNumber, "\"" + known->name + "\" is " + std::to_string(n.value) +
                               ", neither 0 nor 1: the switch is off (only 1 turns it on)");
        if (known->kind == KeyKind::kGrowth && (n.value > 32767 || n.value < -32767))
          warn(lineNumber, "\"" + known->name + "\" is " + std::to_string(n.value) +
                               " points; a rectangle grows by at most 32767 (the value is held to that)");
        break;
      }
    }
  }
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

int runSettings(const CommonOptions& options, bool check) {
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
  addCommonOptions(cmd, options, kHostDir);
  setExample(cmd, "quillmark settings --host-dir /opt/host",
             "prints what /opt/host/plug_ins/Quillmark/ChangeFontSettings.ini sets, defaults included");
  auto check = std::make_shared<bool>(false);
  cmd->add_flag("--check", *check,
                "Also print one warning line for each thing the reader takes silently (an unknown key, a number "
                "that wraps, a switch neither 0 nor 1, a value cut to its field, another section, a file in UTF-16 "
                "or one that cannot be read); exit status 1 when there is one");
  cmd->callback([&, check] { action = [&, check] { return runSettings(options, *check); }; });
}

}  // namespace tool
