// Pointing a standard stream (output or error) of the process at a file for a
// while, and back: how a console program collects the output of a step in a
// log file. The redirection holds a duplicate of the original descriptor and
// restores it when asked or when it is destroyed. One thread at a time.
#pragma once

#include <string_view>

namespace pl {

enum class StdStream { kOutput = 1, kError = 2 };

class StdRedirect {
 public:
  StdRedirect() = default;
  ~StdRedirect();
  StdRedirect(const StdRedirect&) = delete;
  StdRedirect& operator=(const StdRedirect&) = delete;

  // Keeps a duplicate of the stream's descriptor (false: kept() stays false).
  [[nodiscard]] bool keep(StdStream which);
  // Reopens the stream for appending to the file (created 0640 when missing);
  // flushes the C stream first. False with the last error set.
  [[nodiscard]] bool to_file(std::string_view suite_path);
  // Puts the kept descriptor back; false when that fails.
  [[nodiscard]] bool restore();
  [[nodiscard]] bool kept() const { return saved_ >= 0; }

 private:
  StdStream which_ = StdStream::kOutput;
  int saved_ = -1;
};

}  // namespace pl
