// The commands of the quillmark tool.
#pragma once

#include <string>

namespace host {
class Host;
struct LoadResult;
}  // namespace host

namespace tool {

// Options every command takes where they make sense.
struct CommonOptions {
  std::string hostDir;     // folder that stands for the host executable's
  std::string module;      // a module file to load instead of the linked plug-in
  std::string password;    // for an encrypted document
  int page = 1;            // page the view shows (1-based)
  bool replaceInput = false;
};

// Parses the command line and runs the command; returns the exit status.
// Throws std::exception for failures the caller reports in one line.
int run(int argc, char** argv);

// Starts the host's plug-in: the module file when one is named, else the
// linked plug-in. Throws when a module file cannot be loaded.
host::LoadResult startPlugin(host::Host& h, const CommonOptions& options);

}  // namespace tool
