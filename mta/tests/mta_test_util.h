// Small helpers for the mail transfer library's tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mta/sstring.h"

inline std::string Str(const SString& s) { return std::string(static_cast<const char*>(s), s.Length()); }

inline std::vector<std::string> Items(const SStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Items(); ++i) v.push_back(Str(l.Get(i)));
  return v;
}

inline SStringList List(const std::vector<std::string>& v) {
  SStringList l;
  l.Reset();
  for (const std::string& s : v) l.Push(SString(s.data(), static_cast<int>(s.size())));
  return l;
}

// A file's whole contents ("" when it cannot be read).
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new directory below /tmp, named after what uses it.
inline std::string MakeTempDir(const std::string& name) {
  std::string path = "/tmp/mta-" + name + "-XXXXXX";
  return ::mkdtemp(path.data()) != nullptr ? path : std::string();
}
