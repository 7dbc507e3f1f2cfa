// The font change's settings file: where it lies and how it fills the record.
#include <cstdio>
#include <cstring>

#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"

// Locates an INI file beside the host executable and copies its values into one shared record,
// which the rewriting of font lists then reads directly. The path is formed first, and the record
// is touched only once that has succeeded. The name check works on the record, not the file, so it
// tells something about the current settings only after an import.
FontChangeSettingsRecord FontChangeSettings;

namespace {

#if defined(_WIN32)
const char kRelativeSettingsPath[] = "plug_ins\\Quillmark\\ChangeFontSettings.ini";
bool Is_separator(char c) { return c == '\\' || c == '/'; }
#else
const char kRelativeSettingsPath[] = "plug_ins/Quillmark/ChangeFontSettings.ini";
bool Is_separator(char c) { return c == '/'; }
#endif

// Working buffers: the executable's path and its drive and folder parts, the
// relative part, and a numbered key ("not change font 20" and room to spare).
constexpr int kPathBufferSize = 1024;
constexpr int kRelativeBufferSize = 256;
constexpr int kKeyBufferSize = 40;
static_assert(sizeof kRelativeSettingsPath <= kRelativeBufferSize);

// The result's length is not looked at, so a value too long for its field is cut silently: a font
// name of 300 characters is kept as its first 255.
void Read_string(const char* key, const char* defaultValue, char* field, int size, const char* path) {
  GetPrivateProfileStringA(kSettingsSection, key, defaultValue, field, static_cast<DWORD>(size), path);
}

// A missing key reads as 0, which means no growth for the rectangle settings and off for the two
// output switches.
std::int32_t Read_int(const char* key, const char* path) {
  return static_cast<std::int32_t>(GetPrivateProfileIntA(kSettingsSection, key, 0, path));
}

}  // namespace

bool Get_changefont_setting_path(char* settingsPath, int size) {
  char exePath[kPathBufferSize];
  char drive[kPathBufferSize];
  char folder[kPathBufferSize];
  char relative[kRelativeBufferSize];
  std::memset(exePath, 0, sizeof exePath);
  std::memset(drive, 0, sizeof drive);
  std::memset(folder, 0, sizeof folder);
  std::memset(relative, 0, sizeof relative);
  if (settingsPath == nullptr || size <= 0) return false;
  // Emptied before anything can fail, so that each later false return leaves an empty string
  // behind.
  settingsPath[0] = '\0';

  DWORD n = GetModuleFileNameA(nullptr, exePath, sizeof exePath);
  // A path that filled the buffer was cut and would name another folder.
  if (n == 0 || n >= sizeof exePath) return false;

  // Drive (as "C:"), then the folder up to and including its last separator.
  int start = 0;
#if defined(_WIN32)
  if (exePath[0] != '\0' && exePath[1] == ':') {
    drive[0] = exePath[0];
    drive[1] = ':';
    start = 2;
  }
#endif
  // For "C:\Apps\host.exe" the scan starts at 2 and ends with folderEnd 8, giving the drive "C:"
  // and the folder "\Apps\". Without a separator the folder stays empty.
  int folderEnd = start;  // one past the last separator
  for (int i = start; exePath[i] != '\0'; ++i)
    if (Is_separator(exePath[i])) folderEnd = i + 1;
  // Copies no terminating zero; the cleared buffer supplies it.
  std::memcpy(folder, exePath + start, static_cast<std::size_t>(folderEnd - start));
  std::memcpy(relative, kRelativeSettingsPath, sizeof kRelativeSettingsPath);

  std::size_t total = std::strlen(drive) + std::strlen(folder) + std::strlen(relative);
  // A total equal to the size is refused too, because the terminating zero needs a byte: with 1024
  // bytes the longest path is 1023 characters.
  if (total >= static_cast<std::size_t>(size) || total >= static_cast<std::size_t>(kSettingsPathSize)) return false;
  std::snprintf(settingsPath, static_cast<std::size_t>(size), "%s%s%s", drive, folder, relative);
  return true;
}

bool Import_changefont_settingfile() {
  char path[kSettingsPathSize];
  std::memset(path, 0, sizeof path);
  if (!Get_changefont_setting_path(path, sizeof path)) {
    AcroView::showNote("Error Not Get change font setting file.");
    return false;
  }

  char key[kKeyBufferSize];
  // Index 0 takes key 1 and index 19 key 20. An absent key stores an empty string, so no name from
  // an earlier run survives.
  for (int i = 0; i < kFontListEntries; ++i) {
    std::snprintf(key, sizeof key, kNotChangeFontKeyFormat, i + 1);
    Read_string(key, "", FontChangeSettings.notChangeFonts[i], kFontNameSize, path);
  }
  for (int i = 0; i < kFontListEntries; ++i) {
    std::snprintf(key, sizeof key, kCheckFontKeyFormat, i + 1);
    Read_string(key, "", FontChangeSettings.checkFonts[i], kFontNameSize, path);
  }
  Read_string(kChangeFontKey, kChangeFontDefault, FontChangeSettings.changeFont, kFontNameSize, path);
  FontChangeSettings.addRectTop = Read_int(kAddRectTopKey, path);
  FontChangeSettings.addRectRight = Read_int(kAddRectRightKey, path);
  FontChangeSettings.outChangeText = Read_int(kOutChangeTextKey, path);
  FontChangeSettings.outErrorText = Read_int(kOutErrorTextKey, path);
  // The reader cuts a title to its 64-byte field: at most 63 characters.
  Read_string(kTitleNormalChangeKey, "", FontChangeSettings.titleNormalChange, kTitleSize, path);
  Read_string(kTitleFontErrorKey, "", FontChangeSettings.titleFontError, kTitleSize, path);
  Read_string(kTitleCharacterErrorKey, "", FontChangeSettings.titleCharacterError, kTitleSize, path);
  Read_string(kTitleFontAndCharacterErrorKey, "", FontChangeSettings.titleFontAndCharacterError, kTitleSize, path);
  return true;
}

// An empty name passes, as it must: unused entries of the list are empty.
bool Font_name_is_safe(const char* name) {
  return name != nullptr && std::strpbrk(name, kMarkupCharacters) == nullptr;
}

// The check fonts are left out because they are only compared, never written into text.
bool Settings_names_are_safe() {
  char key[kKeyBufferSize];
  const char* bad = nullptr;
  if (!Font_name_is_safe(FontChangeSettings.changeFont)) {
    bad = kChangeFontKey;
  } else {
    for (int i = 0; i < kFontListEntries && bad == nullptr; ++i)
      if (!Font_name_is_safe(FontChangeSettings.notChangeFonts[i])) {
        // bad will point into key, so key is declared outside the loop, and the loop stops at the
        // first hit before key could be overwritten.
        std::snprintf(key, sizeof key, kNotChangeFontKeyFormat, i + 1);
        bad = key;
      }
  }
  if (bad == nullptr) return true;
  char alert[kKeyBufferSize + 128];
  std::snprintf(alert, sizeof alert, kUnsafeNameAlertFormat, bad);
  AcroView::showNote(alert);
  return false;
}
