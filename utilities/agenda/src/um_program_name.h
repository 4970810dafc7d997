// The program name the helpers put in front of their messages.
#pragma once

namespace um {

inline const char* ProgramName(int argc, char** argv) {
  return argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
}

}  // namespace um
