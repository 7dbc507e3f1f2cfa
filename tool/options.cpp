// The one list of the tool's options, and what is made from it.
#include "tool/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/core/code_page.h"

namespace tool {

namespace {

// A whole decimal number within [low, high], or false.
bool wholeNumber(const std::string& text, long long low, long long high) {
  // On failure strtoll reports through end and errno, not its return value, so both are set up
  // here and checked together below.
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // make a good number look out of range.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // "12x" fails because end stops at the x, "99999999999999999999" because errno becomes ERANGE,
  // and "-3" because it is below low. Empty text needs its own test: it leaves end at the
  // terminator and reads as 0, which a low of 0 would let through.
  return !text.empty() && end != nullptr && *end == '\0' && errno == 0 && v >= low && v <= high;
}

// Like the other checks here, returns an empty string for good text and otherwise the message to
// show. It can't know the document's page count, so 9999 passes here for a document of any length.
std::string checkPage(const std::string& text) {
  // INT_MAX is the upper bound because the value ends up in the int field CommonOptions::page.
  return wholeNumber(text, 1, INT_MAX) ? std::string() : "must be a page number from 1 up (got " + text + ")";
}

std::string checkJobs(const std::string& text) {
  // The lower bound keeps 0 off the command line; in CommonOptions::jobs that value means one per
  // core, which is what leaving the option out gives.
  return wholeNumber(text, 1, 4096) ? std::string() : "must be a number of documents from 1 to 4096 (got " + text + ")";
}

std::string checkCodePage(const std::string& text) {
  // The range test has to come first: it guarantees that atoi gets plain digits that fit an int,
  // and codePageKnown is asked only about numbers from 1 to 65535.
  return wholeNumber(text, 1, 65535) && host::codePageKnown(std::atoi(text.c_str()))
             ? std::string()
             : "must be a Windows code page number this system can read, such as 1252 or 932 (got " + text + ")";
}

// The set that takes --password: the four writing commands, the export and the annotation listing.
constexpr unsigned kDocumentCommands = kWritingCommands | kExportContents | kAnnots;
// Together with the document commands this covers every CommandBit, so an entry can start from it
// and mask out what doesn't apply. --host-dir does so and is left with number, change font,
// export, annots, menu and settings.
constexpr unsigned kPluginCommands = kDocumentCommands | kMenu | kSettings | kOpenDialog;

// After the help text each entry gives commands, excludes, perDocument, required, field and check.
// Only --out-dir and --jobs have perDocument false. A new option needs a field in CommonOptions
// and an entry here; the parser and workerOptions then pick it up without further code.
const std::vector<OptionSpec> kOptions = {
    {"--host-dir", "DIR",
     "Folder that stands for the host application's (settings are read from "
     "DIR/plug_ins/Quillmark/ChangeFontSettings.ini); default: the folder of this program",
     kPluginCommands & ~(kRemoveTagged | kDeleteUnannotated | kOpenDialog), nullptr, true, false,
     &CommonOptions::hostDir, nullptr},
    {"--module", "FILE", "Load this module file (a path) instead of the built-in plug-in",
     kNumber | kExportContents | kMenu, nullptr, true, false, &CommonOptions::module, nullptr},
    {"--password", "TEXT", "Password of an encrypted document (the owner's, to change one that forbids it)",
     kDocumentCommands, nullptr, true, false, &CommonOptions::password, nullptr},
    {"--page", "N", "Page the host's view shows when the command starts, from 1 (default 1); the document must have it",
     kWritingCommands | kExportContents, nullptr, true, false, &CommonOptions::page, &checkPage},
    {"--code-page", "N",
     "The host's ANSI code page, which the plug-in's 8-bit texts (titles from the settings file, contents it "
     "writes) are in, and which settings --check reads the file in: 1252 (the default), 932 for Japanese",
     kChangeFont | kNumber | kSettings, nullptr, true, false, &CommonOptions::codePage, &checkCodePage},
    {"--replace-input", nullptr, "Save over the input file (atomically) instead of OUTPUT.pdf", kWritingCommands,
     nullptr, true, false, &CommonOptions::replaceInput, nullptr},
    {"--incremental", nullptr,
     "Append the changes to the input's bytes as an update, so signatures stay valid (the default for a signed "
     "document)",
     kWritingCommands, "--full-save", true, false, &CommonOptions::incremental, nullptr},
    {"--full-save", nullptr, "Write the whole document anew, even a signed one (its signatures then no longer verify)",
     kWritingCommands, nullptr, true, false, &CommonOptions::fullSave, nullptr},
    {"--out-dir", "DIR", "Take every file named as an input and save each under its own name in DIR (a batch run)",
     kWritingCommands, "--replace-input", false, false, &CommonOptions::outDir, nullptr},
    {"--jobs", "N", "Documents of a batch run at once, each in a process of its own (default: one per core)",
     kWritingCommands, nullptr, false, false, &CommonOptions::jobs, &checkJobs},
    {"--dry-run", nullptr,
     "Run the command in full but save nothing and write no report file; print per page what it would add, "
     "change, remove or delete",
     kWritingCommands, nullptr, true, false, &CommonOptions::dryRun, nullptr},
    {"--json", nullptr,
     "Print JSON on standard output: for a writing command the outcome of every file as one object a line, for "
     "annots the listing as one object",
     kWritingCommands | kAnnots, nullptr, true, false, &CommonOptions::json, nullptr},
    {"--renumber", nullptr,
     "First remove the stamps an earlier run made (FreeText titled \"Numbering\" reading \"i/N\"), so every page "
     "ends with one right stamp",
     kNumber, nullptr, true, false, &CommonOptions::renumber, nullptr},
    {"--check", nullptr,
     "Also print one warning line for each thing the reader takes silently (an unknown key, a number that wraps, "
     "a switch neither 0 nor 1, a value cut to its field, another section, characters the reader reads as '?', a "
     "file in UTF-16 without a byte order mark or one that cannot be read); exit status 1 when there is one",
     kSettings, nullptr, true, false, &CommonOptions::check, nullptr},
    {"--answer", "PATH|cancel", "What the user does in the dialog: choose PATH, or cancel", kOpenDialog, nullptr, true,
     true, &CommonOptions::answer, nullptr},
};

}  // namespace

const std::vector<OptionSpec>& optionList() { return kOptions; }

// The parser keeps references to the fields of o and writes to them while parsing, so o must
// outlive the parse. Fields of options the user leaves out keep their defaults from CommonOptions.
void addOptions(CLI::App* cmd, CommonOptions& o, CommandBit command) {
  for (const OptionSpec& spec : kOptions) {
    if ((spec.commands & command) == 0) continue;
    CLI::Option* option = nullptr;
    // The field variant holds a pointer to a string, int or bool member. Visiting it gives CLI11
    // the real type, so "--page 3" is converted to an int by the parser and no conversion code is
    // needed here.
    std::visit(
        [&](auto member) {
          using Value = std::remove_reference_t<decltype(o.*member)>;
          // The choice must be made at compile time because the lambda is instantiated once per
          // member type. A bool becomes a flag that takes no value; a string or int becomes an
          // option that needs one.
          if constexpr (std::is_same_v<Value, bool>)
            option = cmd->add_flag(spec.name, o.*member, spec.help);
          else
            option = cmd->add_option(spec.name, o.*member, spec.help);
        },
        spec.field);
    if (spec.value != nullptr) option->type_name(spec.value);
    if (spec.required) option->required();
    if (spec.check != nullptr) {
      OptionCheck check = spec.check;
      // CLI11 takes an empty return as a pass and other text as the error. The empty description
      // keeps the check from adding words to the option's help.
      option->check(CLI::Validator([check](std::string& text) { return check(text); }, ""));
    }
  }
  // Exclusions wait for a second pass because an entry may name an option further down the list,
  // as --incremental does with --full-save. CLI11 applies an exclusion in both directions, so one
  // side declares it. An excluded option this command doesn't take is skipped.
  for (const OptionSpec& spec : kOptions)
    if ((spec.commands & command) != 0 && spec.excludes != nullptr)
      if (CLI::Option* other = cmd->get_option_no_throw(spec.excludes)) cmd->get_option(spec.name)->excludes(other);
}

CommonOptions workerOptions(const CommonOptions& o) {
  CommonOptions w;
  // Starts from defaults and copies only the perDocument fields, so a batch run with --jobs 4
  // --out-dir out --json gives a worker json set, jobs 0 and an empty outDir. The files field has
  // no entry in the list and stays empty too; the caller has to name the worker's document.
  for (const OptionSpec& spec : kOptions)
    if (spec.perDocument) std::visit([&](auto member) { w.*member = o.*member; }, spec.field);
  return w;
}

}  // namespace tool
