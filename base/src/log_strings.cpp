// Character-set helpers of the logging module. A set is a zero-terminated
// string whose terminator is a member of every set, so every scan also stops
// at the end of its input.
#include <cstring>

#include "base/log.h"

bool CharInSet(char c, const char* set) { return c == '\0' || std::strchr(set, c) != nullptr; }

char* StrCopyUntilSet(char* dst, const char* src, const char* set) {
  char* d = dst;
  while (!CharInSet(*src, set)) *d++ = *src++;
  *d = '\0';
  return dst;
}

char* StrTokenCopy(char* dst, const char* src, std::uint32_t n, const char* set) {
  // With no room at all there is not even space for the terminator.
  if (n == 0) return dst;
  std::uint32_t i = 0;
  for (; i + 1 < n && !CharInSet(src[i], set); ++i) dst[i] = src[i];
  std::memset(dst + i, 0, n - i);
  return dst;
}

const char* StrSkipSet(const char* s, const char* set) {
  while (*s != '\0' && CharInSet(*s, set)) ++s;
  return s;
}

char* StrTrimSet(char* s, const char* set) {
  std::size_t len = std::strlen(s);
  while (len > 0 && CharInSet(s[len - 1], set)) s[--len] = '\0';
  return s;
}
