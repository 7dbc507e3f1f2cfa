// The quillmark command: parse, run, catch, print one line, exit.
#include <cstdio>
#include <exception>

#include "tool/commands.h"

int main(int argc, char** argv) {
  try {
    return tool::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmark: %s\n", e.what());
    return 1;
  }
}
