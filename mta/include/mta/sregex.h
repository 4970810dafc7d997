// Regular expressions: SRegex holds one compiled POSIX extended expression,
// SPerlRegex translates the Perl-style syntax the library's callers write
// (\d, \w, \s, \N and the control escapes) before compiling. The pattern
// operations of strings and lists (Split, M, S, Grep) are built on them.
// Match records live in the object: one thread at a time per expression.
// Neither class can be copied.
#pragma once

#include <regex.h>

#include "mta/sstring.h"

struct match_info {
  int start;
  int end;
};

class SRegex {
 public:
  SRegex();
  SRegex(const SString& pattern, const char* options = nullptr);
  virtual ~SRegex();
  virtual void Init(const SString& pattern, const char* options = nullptr);
  virtual void Set(const SString& pattern, const char* options = nullptr);
  virtual void Debug() const;
  int OK() const { return status_ == 0 ? 1 : 0; }
  SStringList Match(const SString& text, int offset = 0) const;
  match_info MatchInfo(int i) const;
  SStringList Subst(SString& text, const SString& replacement, const char* options = nullptr) const;

 protected:
  void Free();

 private:
  SRegex(const SRegex&);
  SRegex& operator=(const SRegex&);
  regex_t* compiled_;
  mutable regmatch_t* matches_;
  int status_;
};

class SPerlRegex : public SRegex {
 public:
  SPerlRegex();
  SPerlRegex(const SString& pattern, const char* options = nullptr);
  ~SPerlRegex() override;
  void Set(const SString& pattern, const char* options = nullptr) override;
  void Debug() const override;
  const SString& Posix() const { return posix_; }

 private:
  SPerlRegex(const SPerlRegex&);
  SPerlRegex& operator=(const SPerlRegex&);
  SString perl_;
  SString posix_;
};

// The translation alone: the POSIX text, or an undefined string (and the
// reason on the standard error stream) when the pattern is malformed.
SString PerlToPosix(const SString& perl);
