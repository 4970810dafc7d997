// Small helpers for the mail transfer library's tests.
#pragma once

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
