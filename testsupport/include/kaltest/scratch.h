// Test scaffolding: a scratch directory that plays the installation drive and
// holds the registry, so tests never touch /etc or the user's home.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <unistd.h>

#include "pl/paths.h"

namespace kaltest {

// Gives a test its own directory tree and points the process's drive root and KALVOR_REGISTRY into
// it. ScratchInstall saves both settings before changing them, and puts them back before its
// ScratchDir member deletes the tree. Both settings are process-wide, so overlapping installs must
// end in reverse order of creation.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kaltest-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // An absolute rel such as "/etc" would replace the scratch path, not extend it.
  std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

 private:
  std::filesystem::path path_;
};

// A scratch drive root with its own registry; restores the previous state.
class ScratchInstall {
 public:
  ScratchInstall() : old_root_(pl::drive_root()) {
    const char* old = std::getenv("KALVOR_REGISTRY");
    had_registry_ = old != nullptr;
    // Copied, since the setenv below may invalidate the pointer from getenv.
    if (had_registry_) old_registry_ = old;
    std::filesystem::create_directories(dir_.path() / "drive");
    std::filesystem::create_directories(dir_.path() / "registry");
    ::setenv("KALVOR_REGISTRY", (dir_ / "registry").c_str(), 1);
    pl::set_drive_root(dir_ / "drive");
  }
  ~ScratchInstall() {
    pl::set_drive_root(old_root_);
    if (had_registry_) ::setenv("KALVOR_REGISTRY", old_registry_.c_str(), 1);
    else ::unsetenv("KALVOR_REGISTRY");
  }
  std::string drive() const { return dir_ / "drive"; }
  std::string registry() const { return dir_ / "registry"; }
  std::string root() const { return dir_.str(); }

 private:
  ScratchDir dir_;
  std::string old_root_;
  bool had_registry_ = false;
  std::string old_registry_;
};

// A file that cannot be opened reads as "", just like an empty one.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace kaltest
