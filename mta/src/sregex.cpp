// Regular expressions over POSIX <regex.h>, and the Perl-style pattern
// operations of strings and lists.
#include <cctype>
#include <cstring>
#include <iostream>
#include <utility>

#include "mta/sregex.h"
#include "mta/sysutil.h"

void MtaWriteContents(std::ostream& out, const SString& s);

namespace {

constexpr int kMatchRecords = 11;
// Covers the whole match and groups 1 to 9. A pattern may have a tenth group, whose text Match
// gives as empty.
constexpr int kMatchAsked = 10;
constexpr int kMaxGroups = 10;
constexpr int kRegerrorText = 100;

const char kWhite[] = " \f\n\r\t\v";

// Translation errors, numbered as their reasons below.
const char* TranslationReason(int e) {
  switch (e) {
    case 2: return "Too many parenthesized elements in regular expression (maximum 10).";
    case 3: return "Unmatched opening parenthesis in regular expression.";
    case 4: return "Unterminated range [...] in regular expression.";
    case 5: return "Unmatched closing parenthesis in regular expression.";
    case 6: return "Unmatched closing bracket in regular expression.";
    case 7: return "Special characters not allowed in a range (\\D, \\S, or \\W)";
    default: return "Regular expression terminated prematurely.";
  }
}

bool HasOption(const char* options, char letter) { return options != nullptr && std::strchr(options, letter); }

char ControlFor(char c) {
  switch (c) {
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: return 0;
  }
}

// The library-wide whitespace expression of Split on a space.
SRegex& WhiteSpace() {
  // Held per thread because Match stores its offsets in the object even though it is const, so
  // threads can't share one.
  static thread_local SRegex re(SString("[ \t\r\n]+"));
  return re;
}

}  // namespace

// Copies the pattern in one pass, replacing Perl classes and control escapes with what POSIX
// extended syntax understands: a\d[\w.] becomes a[0-9][A-Za-z_0-9.]. The first error stops the
// pass, is reported on standard error and gives an undefined string.
SString PerlToPosix(const SString& perl) {
  const char* p = perl;
  const int len = perl.Length();
  SString out("");
  int open = 0;
  int close = 0;
  int err = 0;
  int i = 0;
  while (i < len && err == 0) {
    const char c = p[i];
    if (c == '(') {
      if (++open > kMaxGroups) {
        err = 2;
        break;
      }
      out += c;
      ++i;
    } else if (c == ')') {
      if (++close > open) {
        err = 5;
        break;
      }
      out += c;
      ++i;
    } else if (c == ']') {
      // The inner loop consumes the bracket that closes a range, so one met here has no opening; a
      // literal one is written \].
      err = 6;
    } else if (c == '\\') {
      if (i + 1 >= len) {
        err = 8;
        break;
      }
      const char d = p[i + 1];
      switch (d) {
        case 'd': out += "[0-9]"; break;
        case 'D': out += "[^0-9]"; break;
        case 'w': out += "[A-Za-z_0-9]"; break;
        case 'W': out += "[^A-Za-z_0-9]"; break;
        case 's': out += "[" + SString(kWhite) + "]"; break;
        case 'S': out += "[^" + SString(kWhite) + "]"; break;
        case 'N': out += "[^\n]"; break;
        default:
          if (ControlFor(d) != 0) {
            // The control character itself goes into the pattern, as POSIX gives no meaning to a
            // backslash before an ordinary letter.
            out += ControlFor(d);
          } else {
            out += c;
            out += d;
          }
      }
      i += 2;
    } else if (c == '[') {
      out += c;
      ++i;
      if (i < len && p[i] == '^') out += p[i++];
      // Right after the opening, or after its ^, a closing bracket is a member, so []a] is one
      // range.
      if (i < len && p[i] == ']') out += p[i++];
      bool closed = false;
      while (i < len && err == 0) {
        const char b = p[i];
        if (b == ']') {
          out += b;
          ++i;
          closed = true;
          break;
        }
        if (b == '\\') {
          if (i + 1 >= len) {
            err = 8;
            break;
          }
          const char d = p[i + 1];
          if (d == 'd') {
            out += "0-9";
          } else if (d == 'w') {
            out += "A-Za-z_0-9";
          } else if (d == 's') {
            out += kWhite;
          } else if (d == 'D' || d == 'N' || d == 'S' || d == 'W') {
            // A negated class can't be written as members of a POSIX range.
            err = 7;
          } else if (ControlFor(d) != 0) {
            out += ControlFor(d);
          } else {
            out += b;
            out += d;
          }
          i += 2;
          continue;
        }
        out += b;
        ++i;
      }
      if (err == 0 && !closed) err = 4;
    } else {
      out += c;
      ++i;
    }
  }
  if (err == 0 && open > close) err = 3;
  if (err != 0) {
    std::cerr << "Regular expression error -- compile aborted.  Reason:\n\t" << TranslationReason(err)
              << "\n\tThe erroneous expression is '";
    MtaWriteContents(std::cerr, perl);
    std::cerr << "'.\n";
    return SString();
  }
  return out;
}

// status_ is -1 before any compile, 0 after a good one and regcomp's error code otherwise.
SRegex::SRegex() : compiled_(nullptr), matches_(nullptr), status_(-1) {}
SRegex::SRegex(const SString& pattern, const char* options) : SRegex() { SRegex::Init(pattern, options); }
SRegex::~SRegex() { Free(); }

void SRegex::Free() {
  if (compiled_ != nullptr) {
    // After a failed regcomp the contents of regex_t are undefined, so regfree may run only on a
    // compiled one.
    if (status_ == 0) regfree(compiled_);
    delete compiled_;
  }
  delete[] matches_;
  compiled_ = nullptr;
  matches_ = nullptr;
  status_ = -1;
}

void SRegex::Init(const SString& pattern, const char* options) {
  if (compiled_ != nullptr) Free();  // a second Init must not leak the first
  compiled_ = new regex_t;
  matches_ = new regmatch_t[kMatchRecords];
  for (int i = 0; i < kMatchRecords; ++i) matches_[i].rm_so = matches_[i].rm_eo = -1;
  int flags = REG_EXTENDED;
  // Other letters are ignored here; g arrives in the same string and is read by Subst.
  if (HasOption(options, 'i')) flags |= REG_ICASE;
  // This regex library has no pattern-end flag: the pattern is its C text.
  status_ = regcomp(compiled_, pattern, flags);
}

void SRegex::Set(const SString& pattern, const char* options) {
  Free();
  SRegex::Init(pattern, options);
}

void SRegex::Debug() const {
  if (status_ == 0) {
    std::cerr << "SRegex is OK\n";
  } else if (status_ == -1) {
    std::cerr << "SRegex was never compiled\n";
  } else {
    char b[kRegerrorText];
    regerror(status_, compiled_, b, sizeof b);
    std::cerr << "SRegex didn't compile because of the following reason:\n" << b << "\n";
  }
}

// A match gives the whole matched text and then one item per group, so callers take Items() above
// 0 as success. The offsets stay in matches_ for MatchInfo and Subst until the next Match on this
// object. An offset equal to the length is allowed and can still find an empty match.
SStringList SRegex::Match(const SString& text, int offset) const {
  SStringList out;
  if (!OK() || offset < 0 || offset > text.Length()) return out;
  // REG_STARTEND takes the range to search from record 0, so the text may contain null bytes; the
  // offsets found still count from the start of the text.
  matches_[0].rm_so = offset;
  matches_[0].rm_eo = text.Length();
  int flags = REG_STARTEND;
  // Past the start of the text ^ must not match, or later rounds of a global Subst or a Split
  // would find it again.
  if (offset > 0) flags |= REG_NOTBOL;
  if (regexec(compiled_, text, kMatchAsked, matches_, flags) != 0) {
    // Record 0 still holds the search range, which must not pass for a match.
    for (int i = 0; i < kMatchRecords; ++i) matches_[i].rm_so = matches_[i].rm_eo = -1;
    return out;
  }
  out.Reset();
  const int groups = static_cast<int>(compiled_->re_nsub);
  for (int i = 0; i <= groups; ++i) {
    // A group that took no part keeps its place as an empty string: (a)|(b) on b gives b, an empty
    // item and b.
    if (i >= kMatchAsked || matches_[i].rm_so < 0) {
      out.Push(SString(""));
      continue;
    }
    const int s = static_cast<int>(matches_[i].rm_so);
    out.Push(text.Segment(s, static_cast<int>(matches_[i].rm_eo) - s));
  }
  return out;
}

// Speaks for the latest Match on this object. The end is one past the last byte, and -1 for both
// means there is no such match or group.
match_info SRegex::MatchInfo(int i) const {
  if (!OK() || i < 0 || i > static_cast<int>(compiled_->re_nsub) || i >= kMatchAsked) return {-1, -1};
  return {static_cast<int>(matches_[i].rm_so), static_cast<int>(matches_[i].rm_eo)};
}

namespace {

// The replacement with \1..\9, $1..$9, $& and the control escapes filled
// in; 0 when it ends with a lone backslash or dollar sign.
int Expand(const SString& repl, const SStringList& m, SString& out) {
  const char* r = repl;
  const int len = repl.Length();
  out = "";
  for (int i = 0; i < len; ++i) {
    const char c = r[i];
    if (c != '\\' && c != '$') {
      out += c;
      continue;
    }
    if (i + 1 >= len) {
      std::cerr << "Invalid replacement string in regular expression\n";
      return 0;
    }
    const char d = r[++i];
    if (c == '\\') {
      if (d >= '1' && d <= '9') {
        out += m.Get(d - '0');
      } else if (d == '0') {
        out += '\0';
      } else if (ControlFor(d) != 0) {
        out += ControlFor(d);
      } else {
        out += d;
      }
    } else if (d >= '1' && d <= '9') {
      // Item 0 is the whole match, so the digit is the index: with (a)(b) on ab, $2-$1 gives b-a.
      out += m.Get(d - '0');
    } else if (d == '&') {
      out += m.Get(0);
    } else {
      std::cerr << "Unescaped '$' in regular expression replacement string\n";
      out += '$';
    }
  }
  return 1;
}

}  // namespace

// Collects the result in out and leaves text alone until the loop ends, so all offsets refer to
// the same string. With g, replacing X by - turns aXbX into a-b-; without it the first round
// leaves a- in out and bX in rest, giving a-bX. Returns the items of the last match.
SStringList SRegex::Subst(SString& text, const SString& replacement, const char* options) const {
  if (!OK()) return SStringList();
  const bool global = HasOption(options, 'g');
  int pos = 0;
  SString out;
  SString rest;
  SStringList last;
  const int len = text.Length();
  for (;;) {
    SStringList m = Match(text, pos);
    if (m.Items() == 0) break;
    last = m;
    // The list carries only texts, so the positions are read from the records before the next
    // Match overwrites them.
    const int ms = static_cast<int>(matches_[0].rm_so);
    const int me = static_cast<int>(matches_[0].rm_eo);
    out += text.Segment(pos, ms - pos);
    SString expanded;
    if (Expand(replacement, m, expanded)) out += expanded;
    rest = text.Segment(me, len - me);
    pos = me;
    if (!global || pos >= len) break;
    if (me == ms) {
      // An empty match: step over one byte so the next try moves on.
      out += text.Segment(pos, 1);
      // With x* replaced by - globally, ab gives -a, then -a-b, and the loop ends at the length.
      ++pos;
      rest = text.Segment(pos, len - pos);
      if (pos >= len) break;
    }
  }
  if (last.Items() > 0) {
    SString joined(out);
    joined += rest;
    // A text deleted as a whole becomes empty, not undefined.
    if (!joined.Defined()) joined = "";
    text = joined;
  }
  return last;
}

SPerlRegex::SPerlRegex() : perl_(""), posix_("") {}
SPerlRegex::SPerlRegex(const SString& pattern, const char* options) : perl_(pattern) {
  posix_ = PerlToPosix(pattern);
  SRegex::Set(posix_, options);
  // A failed or empty translation must not leave a compiled expression behind, since an empty
  // pattern could match everywhere.
  if (!posix_.Defined() || posix_.Length() == 0) Free();
}
SPerlRegex::~SPerlRegex() = default;

void SPerlRegex::Set(const SString& pattern, const char* options) {
  perl_ = pattern;
  posix_ = PerlToPosix(pattern);
  if (posix_.Length() > 0) SRegex::Set(posix_, options);
}

void SPerlRegex::Debug() const {
  std::cerr << "Perl Regex:    '";
  MtaWriteContents(std::cerr, perl_);
  std::cerr << "'Regular Regex: '";
  MtaWriteContents(std::cerr, posix_);
  std::cerr << "'\n";
}

// --- pattern operations of strings and lists ---

SStringList SString::Split(const SRegex& re, int limit) const {
  // A limit of 0 means none. fields counts the field being collected, so a,b,c split at commas
  // with limit 2 gives a and the remainder b,c. A separator at the very end adds no empty field.
  SStringList result;
  if (!re.OK()) return result;
  int fields = 1;
  int pos = 0;
  const int len = Length();
  while ((limit == 0 || fields < limit) && pos < len) {
    SStringList m = re.Match(*this, pos);
    if (m.Items() == 0) break;
    const int mlen = m.Get(0).Length();
    // Read now, because the second Match below replaces the records.
    const int start = re.MatchInfo(0).start;
    if (start > pos) {
      // A failed push gives up with an empty list rather than part of the fields.
      if (!result.TryPush(Segment(pos, start - pos))) return SStringList();
      ++fields;
      pos = start + mlen;
    } else if (mlen > 0) {
      // A separator right at the current position means an empty field: a,,b gives a, an empty
      // item and b.
      if (!result.TryPush(SString(""))) return SStringList();
      pos += mlen;
    } else {
      // An empty match at the current position would cut off nothing, so the search goes on one
      // byte later. With x* the text abc falls into a, b and c.
      SStringList n = re.Match(*this, pos + 1);
      if (n.Items() > 0) {
        const int ns = re.MatchInfo(0).start;
        if (!result.TryPush(Segment(pos, ns - pos))) return SStringList();
        ++fields;
        pos = ns + n.Get(0).Length();
      } else {
        pos += 1;
      }
    }
  }
  if (pos < len && !result.TryPush(Segment(pos, len - pos))) return SStringList();
  return result;
}

SStringList SString::Split(const SString& sep, int limit) const {
  // SPerlRegex leaves an empty pattern uncompiled, so it is split off here. Other separators are
  // patterns, not literal text.
  if (sep.Length() == 0) return SplitExact(sep, limit);
  const SPerlRegex re(sep);
  return Split(re, limit);
}

SStringList SString::Split(const char* sep, int limit) const {
  if (sep == nullptr || *sep == 0) return SplitExact(SString(""), limit);
  return Split(SString(sep), limit);
}

SStringList SString::Split(char c, int limit) const {
  if (c == ' ') {
    SStringList r = Split(WhiteSpace(), limit);
    // Leading white space yields an empty first field, which is dropped. A text of blanks alone
    // keeps its single empty item.
    if (r.Items() > 1 && r.Get(0).Length() == 0) r.Shift();
    return r;
  }
  SString pat;
  // Makes the character literal, the closing bracket included because PerlToPosix refuses a bare
  // one. strchr also finds the terminating null, hence the test of c.
  if (std::strchr("$()*+.?[\\]^{|}", c) != nullptr && c != 0) pat += '\\';
  pat += c;
  return Split(pat, limit);
}

SStringList SString::M(const SRegex& re) const { return re.Match(*this, 0); }
SStringList SString::M(const SString& pattern, const char* options) const {
  const SPerlRegex re(pattern, options);
  return re.Match(*this, 0);
}
SStringList SString::M(const char* pattern, const char* options) const { return M(SString(pattern), options); }

SStringList SString::S(const SRegex& re, const SString& replacement, const char* options) {
  return re.Subst(*this, replacement, options);
}

SStringList SString::S(const SString& pattern, const SString& replacement, const char* options) {
  // An empty pattern would not compile, so it is handled here: with - as the replacement, ab
  // becomes -a-b- under g and -ab without.
  if (pattern.Length() == 0) {
    if (HasOption(options, 'g')) {
      SString out(replacement);
      if (!out.Defined()) out = "";
      for (int i = 0; i < Length(); ++i) {
        out += (*this)[i];
        out += replacement;
      }
      *this = out;
    } else {
      SString out(replacement);
      if (!out.Defined()) out = "";
      out += *this;
      *this = out;
    }
    // One empty item reads as a successful match, like the list from Match.
    return SStringList(SString(""));
  }
  const SPerlRegex re(pattern, options);
  return re.Subst(*this, replacement, options);
}

SStringList SString::S(const char* pattern, const SString& replacement, const char* options) {
  return S(SString(pattern), replacement, options);
}

SStringList SStringList::Grep(const SRegex& re, int which) const {
  SStringList out;
  if (!Defined() || !re.OK()) return out;
  out.Reset();
  for (int i = 0; i < Items(); ++i) {
    const SString item = Get(i);
    const bool hit = re.Match(item, 0).Items() > 0;
    // A which of 1 keeps the items that match, any other value those that don't.
    if (hit == (which == 1)) out.Push(item);
  }
  return out;
}

namespace {

void GrepMessage(const char* text, const SString& test) {
  std::cerr << text << "\nThe test field for Grep was '" << test << "'\n";
}

// Reads up to the next unescaped delimiter; 0 when the test ran out first.
int ReadDelimited(const SString& test, int& i, char delim, SString& out) {
  out = "";
  const int len = test.Length();
  while (i < len) {
    const char c = test[i];
    if (c == delim) {
      ++i;
      return 1;
    }
    if (c == '\\') {
      if (i + 1 >= len) {
        GrepMessage("Incomplete expression in Grep function call", test);
        ++i;
        return 0;
      }
      // The backslash stays for PerlToPosix or Expand to resolve; an escaped delimiter doesn't end
      // the part.
      out += c;
      out += test[i + 1];
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
  return 0;
}

}  // namespace

// Returns the items that pass the test and stores the others in rest. The test is a file test such
// as -d, a match such as /x/i, or a substitution such as s/x/y/g, which changes this list's items
// in place. rest has to be another list, as it is undefined before the items are read.
SStringList SStringList::Grep(const SString& test, SStringList* rest) {
  if (rest != nullptr) rest->Undef();
  if (!Defined()) return SStringList();
  Detach();
  SStringList yes;
  SStringList no;
  yes.Reset();
  no.Reset();
  bool negate = false;
  char delim = '/';
  int kind = 0;  // 'f' file test, 'm' match, 's' substitution
  char letter = 0;
  int i = 0;
  const int len = test.Length();
  while (i < len && kind == 0) {
    const char c = test[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == '!') {
      negate = !negate;
      ++i;
    } else if (c == '-' && i + 1 < len && std::isalpha(static_cast<unsigned char>(test[i + 1]))) {
      kind = 'f';
      letter = test[i + 1];
      i += 2;
    } else if (c == '/') {
      kind = 'm';
      ++i;
    } else if ((c == 'm' || c == 's') && i + 1 < len) {
      kind = c;
      // The character after m or s becomes the delimiter, so m#a/b# needs no escape for the slash.
      delim = test[i + 1];
      i += 2;
    } else if (c == 'm' || c == 's') {
      GrepMessage("Incomplete expression in Grep function call", test);
      ++i;
    } else {
      GrepMessage("Unknown test type for Grep function", test);
      ++i;
    }
  }
  if (kind == 0) {
    GrepMessage("Grep called without a valid test field.", test);
  } else if (kind == 'f') {
    for (int k = 0; k < Items(); ++k) {
      const SString path = Get(k);
      int r = 0;
      switch (letter) {
        case 'd': r = IsDirectory(path); break;
        case 'e': r = FileExists(path); break;
        case 'f': r = IsRegular(path); break;
        case 'r': r = IsReadable(path); break;
        case 'w': r = IsWriteable(path); break;
        case 'x': r = IsExecutable(path); break;
        default: r = -1; break;
      }
      if (r < 0) {
        std::cerr << "Grep: invalid file test\n";
        break;
      }
      (r ? yes : no).Push(path);
    }
  } else {
    SString pattern;
    SString replacement;
    SString options;
    int complete = ReadDelimited(test, i, delim, pattern);
    if (complete && kind == 's') complete = ReadDelimited(test, i, delim, replacement);
    if (complete) options = test.Segment(i, len - i);
    const SPerlRegex re(pattern, options.Length() > 0 ? static_cast<const char*>(options) : nullptr);
    // rest stays undefined on this way out.
    if (!re.OK()) return SStringList();
    const char* opts = options.Length() > 0 ? static_cast<const char*>(options) : nullptr;
    for (int k = 0; k < Items(); ++k) {
      if (kind == 'm') {
        const SString item = Get(k);
        (re.Match(item, 0).Items() > 0 ? yes : no).Push(item);
      } else {
        SString& item = (*this)[k];
        const bool hit = re.Subst(item, replacement, opts).Items() > 0;
        (hit ? yes : no).Push(item);
      }
    }
  }
  // Swapped after the loop, so ! on a substitution changes which items are returned, not which are
  // altered.
  if (negate) std::swap(yes, no);
  if (rest != nullptr) *rest = no;
  return yes;
}
