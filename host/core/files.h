// The host's file system: path objects, files opened for the plug-in's
// reports, and the drive letters mapped onto folders. Open files are counted
// like held pages. The entries arrive with the report files.
#pragma once

namespace host {

class Files {
 public:
  int openFiles() const { return openFiles_; }

 private:
  int openFiles_ = 0;
};

}  // namespace host
