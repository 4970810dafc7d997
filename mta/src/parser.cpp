// The RFC 821 and RFC 822 tokenizers and the address parsers over them.
#include <cstdlib>

#include "mta/address.h"
#include "mta/parser.h"

namespace {

// A domain label: a letter or digit, then letters, digits, '-' and '_'
// (the expression ^[A-Za-z0-9][-A-Za-z_0-9]*$, checked by hand: parsers are
// made for every address, and a compiled expression each time cost more
// than the parse).
bool IsLabel(const SString& s) {
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (s.Length() == 0 || !alnum(s[0])) return false;
  for (int i = 1; i < s.Length(); ++i) {
    if (!alnum(s[i]) && s[i] != '-' && s[i] != '_') return false;
  }
  return true;
}

// The expression is compiled on a thread's first call and kept for that thread, so threads do not
// share the object and later calls skip the compile.
SPerlRegex& LiteralExpression() {
  static thread_local SPerlRegex re(SString("^\\[(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\]$"));
  return re;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Zero means the character is no token by itself. '"' and '[' are left out because they open a
// longer token, which the NextToken methods collect themselves.
int SpecialType(char c) {
  switch (c) {
    case '<': return kTokLess;
    case '>': return kTokGreater;
    case '@': return kTokAt;
    case '.': return kTokDot;
    case ',': return kTokComma;
    case ';': return kTokSemicolon;
    case ':': return kTokColon;
    default: return 0;
  }
}

SString DropTrailingDot(const SString& s) { return s[-1] == '.' ? s.Segment(0, s.Length() - 1) : s; }

// The words of a local part follow one another across a '.'. Two words in
// a row stood apart in the text ("us er"), and joining them with a dot would
// name a different mailbox, so such a local part is refused. A quoted string
// followed by a word that begins with '%' is the one pair taken as it is.
bool WordsInARow(const SStringList& words) {
  // A '.' or a domain literal is not a word here, so "us" "." "er" passes: neither neighbouring
  // pair has a word on both sides.
  auto isWord = [](const SString& w) { return w.Length() > 0 && w[0] != '.' && w[0] != '['; };
  for (int i = 1; i < words.Items(); ++i) {
    const SString prev = words.Get(i - 1);
    const SString w = words.Get(i);
    if (!isWord(prev) || !isWord(w)) continue;
    if (prev[0] == '"' && w[0] == '%') continue;
    return true;
  }
  return false;
}

}  // namespace

int IsValidLiteral(const SString& text) {
  const SStringList m = LiteralExpression().Match(text, 0);
  if (m.Items() < 5) return 0;
  for (int i = 1; i <= 4; ++i) {
    if (std::atoi(m.Get(i)) > 255) return 0;
  }
  return 1;
}

int IsValidDomain(const SString& text) {
  S821Parser p(text);
  return p.IsValidDomain();
}

SToken::SToken() : type_(kTokEnd) {}
SToken::SToken(const SString& text, int type) : text_(text), type_(type) {}
SToken::~SToken() = default;
SToken& SToken::operator=(const SToken& other) {
  text_ = other.text_;
  type_ = other.Type();
  return *this;
}

SParser::SParser() : pos_(0), prev_(0), state_(kNormal), mark_(0) {}
SParser::SParser(const SString& text) : SParser() { text_ = text; }
SParser::~SParser() = default;

void SParser::Init(const SString& text) {
  Reset();
  text_ = text;
}

void SParser::Reset() {
  pos_ = 0;
  prev_ = 0;
  state_ = kNormal;
  mark_ = 0;
}

// Steps back one token at most, since prev_ holds a single position. An end token, or an error
// from the error lambdas, leaves prev_ as it was, so undoing after one of them would step over the
// token before it; hence the type tests after a closing '>'.
void SParser::UndoNext() { pos_ = prev_; }
void SParser::SetMark() { mark_ = pos_; }
SString SParser::GetMark() { return static_cast<const SString&>(text_).Segment(mark_, pos_ - mark_); }

S821Parser::S821Parser(const SString& text) { S821Parser::Init(text); }
S821Parser::~S821Parser() = default;

// Scans from pos_ to the first complete token; done records where it began, for UndoNext, and
// where the next one starts. In a@b the '@' ends the atom "a" at position 1, and the next call
// reads the '@' again as its own token. After an error the position has not moved and state_ may
// still be inside a quote or literal, so a Reset is needed before scanning again.
SToken S821Parser::NextToken() {
  const char* t = text_;
  const int len = text_.Length();
  int r = pos_;
  SString acc;
  bool ranPast = false;
  // A finished token: the position moves past what it used.
  auto done = [&](int to, int type, const SString& text) {
    prev_ = pos_;
    pos_ = to;
    return SToken(text, type);
  };
  auto error = [&]() { return SToken(SString(""), kTokError); };
  while (r < len) {
    const char c = t[r++];
    const auto uc = static_cast<unsigned char>(c);
    if (state_ == kNormal) {
      if (c == ' ') {
        if (acc.Length() == 0) continue;
        return done(r, kTokAtom, acc);
      }
      if (c == '"' || c == '[') {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        acc = c;
        state_ = c == '"' ? kInQuoted : kInLiteral;
        continue;
      }
      if (SpecialType(c) != 0 || c == '(' || c == ')' || c == ']') {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        // A parenthesis has no meaning in an RFC 821 path and becomes an invalid token. Unlike an
        // error it moves the position, so ExtractAddress can step over it while looking for '<'.
        const int type = SpecialType(c) != 0 ? SpecialType(c) : kTokInvalid;
        return done(r, type, SString(&c, 1));
      }
      // An escaped character joins the atom with its backslash and is not tested as a special, so
      // a\@b is one atom. A backslash that ends the text makes the token an error.
      if (c == '\\') {
        acc += c;
        if (r >= len) {
          ranPast = true;
          break;
        }
        acc += t[r++];
        continue;
      }
      if (IsControl(uc)) {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        return done(r, kTokInvalid, SString(&c, 1));
      }
      acc += c;
    } else if (state_ == kInQuoted) {
      if (c == '\r' || c == '\n') return error();
      if (c == '\\') {
        acc += c;
        if (r >= len) {
          ranPast = true;
          break;
        }
        acc += t[r++];
        continue;
      }
      acc += c;
      if (c == '"') {
        state_ = kNormal;
        return done(r, kTokQuoted, acc);
      }
    } else {  // domain literal
      if (c == ' ') continue;
      if ((c >= '0' && c <= '9') || c == '.') {
        acc += c;
        continue;
      }
      if (c == ']') {
        acc += c;
        if (!IsValidLiteral(acc)) return error();
        state_ = kNormal;
        return done(r, kTokLiteral, acc);
      }
      return error();
    }
  }
  if (state_ != kNormal || ranPast) return error();
  if (acc.Length() > 0) return done(len, kTokAtom, acc);
  return SToken(SString(""), kTokEnd);
}

// Follows the plan of the RFC 821 scanner, but comments and line ends are tokens of their own and
// a tab separates like a blank. The numbers in a domain literal are not checked here, and a
// backslash outside quotes, comments and literals is an error.
SToken S822Parser::NextToken() {
  const char* t = text_;
  const int len = text_.Length();
  int r = pos_;
  int depth = 0;
  SString acc;
  bool ranPast = false;
  auto done = [&](int to, int type, const SString& text) {
    prev_ = pos_;
    pos_ = to;
    return SToken(text, type);
  };
  auto error = [&]() { return SToken(acc.Defined() ? acc : SString(""), kTokError); };
  while (r < len) {
    const char c = t[r++];
    const auto uc = static_cast<unsigned char>(c);
    if (c == '\r') {
      // A line end: folded (a blank follows), or the end of a line.
      if (r >= len || t[r] != '\n') return error();
      // An atom that runs up to a line end is returned with the position back at the '\r'. In
      // "bob\r\nTo" the first call stops at 3, and the next finds the line end and moves to 5.
      const int cr = r - 1;
      ++r;
      int n = 0;
      while (r + n < len && (t[r + n] == ' ' || t[r + n] == '\t')) ++n;
      // Inside a quote, comment or literal the fold shrinks to one space; elsewhere it separates
      // atoms as a blank does.
      if (n > 0) {
        r += n;
        if (state_ != kNormal) {
          acc += ' ';
        } else if (acc.Length() > 0) {
          return done(r, kTokAtom, acc);
        }
        continue;
      }
      if (state_ != kNormal) return error();
      if (r >= len) continue;
      if (acc.Length() > 0) return done(cr, kTokAtom, acc);
      return done(r, kTokLineEnd, SString(""));
    }
    if (state_ == kNormal) {
      if (c == ' ' || c == '\t') {
        if (acc.Length() == 0) continue;
        return done(r, kTokAtom, acc);
      }
      if (c == '(' || c == '"' || c == '[') {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        acc = c;
        if (c == '(') depth = 1;
        state_ = c == '(' ? kInComment : (c == '"' ? kInQuoted : kInLiteral);
        continue;
      }
      if (SpecialType(c) != 0) {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        return done(r, SpecialType(c), SString(&c, 1));
      }
      if (c == ')' || c == '\\' || c == ']') return error();
      if (IsControl(uc)) {
        if (acc.Length() > 0) return done(r - 1, kTokAtom, acc);
        return done(r, kTokError, SString(&c, 1));
      }
      acc += c;
      continue;
    }
    // Quotes, comments and literals share this step. The second character is copied without being
    // examined, so an escaped '"' does not close the string and an escaped ')' does not change the
    // depth.
    if (c == '\\') {
      acc += c;
      if (r >= len) {
        ranPast = true;
        break;
      }
      acc += t[r++];
      continue;
    }
    if (state_ == kInQuoted) {
      acc += c;
      if (c == '"') {
        state_ = kNormal;
        return done(r, kTokQuoted, acc);
      }
    } else if (state_ == kInComment) {
      acc += c;
      // Comments nest: in (a (b) c) the depth goes 1, 2, 1, 0 and the token ends at the last ')'.
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) {
        state_ = kNormal;
        return done(r, kTokComment, acc);
      }
    } else {  // domain literal
      acc += c;
      if (c == '[') return error();
      if (c == ']') {
        state_ = kNormal;
        return done(r, kTokLiteral, acc);
      }
    }
  }
  if (state_ != kNormal || ranPast) return SToken(SString(""), kTokError);
  if (acc.Length() > 0) return done(len, kTokAtom, acc);
  return SToken(SString(""), kTokEnd);
}

// Word lists hold the text of tokens without their types, so _JoinTokens works the type out again
// from the first character.
int S821Parser::_TokenType(const SString& text) {
  if (text.Length() == 0) return kTokEnd;
  const char c = text[0];
  const bool alone = text.Length() == 1;
  switch (c) {
    case '"': return alone ? kTokInvalid : kTokQuoted;
    case '(': return alone ? kTokInvalid : kTokComment;
    case '[': return alone ? kTokInvalid : kTokLiteral;
    case '\\': return alone ? kTokInvalid : kTokAtom;
    case ')':
    case ']': return kTokInvalid;
    default: break;
  }
  if (SpecialType(c) != 0) return SpecialType(c);
  if (text == "\r\n") return kTokLineEnd;
  if (IsControl(static_cast<unsigned char>(c))) return kTokInvalid;
  return kTokAtom;
}

SString S821Parser::_JoinTokens(SStringList words, char sep) {
  // An undefined list gives an undefined string and an empty one gives "", which is why callers
  // Reset their list before collecting words.
  if (!words.Defined()) return SString();
  if (words.Items() == 0) return SString("");
  SString out = words.Get(0);
  int prev = _TokenType(out);
  const int n = words.Items();
  for (int i = 1; i < n; ++i) {
    const SString w = words.Get(i);
    const int t = _TokenType(w);
    bool added = false;
    // A separator needs a word on its left. With ' ' the tokens John, Q, '.', Public give "John
    // Q.Public": a blank after John, and none on either side of the dot.
    const bool prevWord = prev == kTokAtom || prev == kTokQuoted;
    if (sep == ' ') {
      if (prevWord && (t == kTokAtom || t == kTokQuoted || t == kTokLess || t == kTokComment)) {
        out += ' ';
        added = true;
        if (prev == kTokAtom && t == kTokComment && i + 1 < n && words.Get(i + 1) == ".") {
          out.Chop();
          added = false;
        }
      }
    } else if (prevWord && (t == kTokAtom || t == kTokQuoted)) {
      out += sep;
      added = true;
    }
    // The separator just added is taken back, so "a b" followed by %x yields "a b"%x. In a local
    // part this is the one pair of adjacent words that WordsInARow lets through.
    if (added && prev == kTokQuoted && t == kTokAtom && w[0] == '%') out.Chop();
    out += w;
    prev = t;
  }
  return out;
}

// Appends labels and dots to domain in turn. *expect is true where a label or literal is due, so a
// leading dot, "a..b" or two labels side by side give an error. The first token that is not part
// of the domain is returned, already consumed. Both domain and *expect belong to the caller, which
// can call again to go on after a comment.
SToken S821Parser::ReadLabels(SString& domain, bool* expect, bool skipComments) {
  for (;;) {
    const SToken tok = NextToken();
    const int type = tok.Type();
    if (type == kTokComment && skipComments) continue;
    if (type == kTokAtom) {
      if (!*expect || !IsLabel(tok.Text())) return SToken(SString(""), kTokError);
      domain += tok.Text();
      *expect = false;
    } else if (type == kTokLiteral) {
      if (!*expect) return SToken(SString(""), kTokError);
      domain += tok.Text();
      *expect = false;
    } else if (type == kTokDot) {
      if (*expect) return SToken(SString(""), kTokError);
      domain += '.';
      *expect = true;
    } else {
      return tok;
    }
  }
}

bool S821Parser::SetLocalPart(S821Address& a, const SStringList& words) {
  if (WordsInARow(words)) {
    a.SetError();
    return false;
  }
  a.LocalPart() = _JoinTokens(words, '.');
  return true;
}

SStringList S821Parser::_ExtractRoute() {
  // Iterative: each further route domain must start with '@' again.
  SStringList route;
  for (;;) {
    const SToken at = NextToken();
    if (at.Type() != kTokAt) {
      UndoNext();
      return SStringList();
    }
    SString domain("");
    bool expect = true;
    const SToken end = ReadLabels(domain, &expect, true);
    // A ',' leads to another domain and a ':' ends the route, so @a,@b:user@c yields a and b and
    // leaves user@c to the caller. Failure returns a list that was never filled, which callers
    // recognise with Defined().
    if (end.Type() != kTokComma && end.Type() != kTokColon) return SStringList();
    domain = DropTrailingDot(domain);
    if (domain.Length() == 0) return SStringList();
    route.Push(domain);
    if (end.Type() == kTokColon) return route;
  }
}

// Looks for a '<' first, skipping what stands before it; without one it rewinds and reads the text
// as a bare address. On success the position is left where Extensions() starts reading.
S821Address S821Parser::ExtractAddress() {
  S821Address a;
  SStringList words;
  words.Reset();
  SToken tok = NextToken();
  while (tok.Type() != kTokLess && tok.Type() != kTokEnd) {
    if (tok.Type() == kTokError) {
      a.SetError();
      return a;
    }
    tok = NextToken();
  }
  if (tok.Type() == kTokEnd) {
    Reset();
    tok = NextToken();
  }
  while (tok.Type() == kTokLess) tok = NextToken();
  if (tok.Type() == kTokGreater) {
    while (tok.Type() == kTokGreater) tok = NextToken();
    // The token after the '>' was read to see whether it is another '>', and goes back so that
    // Extensions() finds it: in "<> SIZE=100" the position returns to just behind the '>'.
    if (tok.Type() != kTokError && tok.Type() != kTokEnd) UndoNext();
    return a;
  }
  if (tok.Type() == kTokAt) {
    UndoNext();
    const SStringList route = _ExtractRoute();
    if (!route.Defined()) {
      a.SetError();
      return a;
    }
    a.Route() = route;
    tok = NextToken();
  }
  while (tok.Type() == kTokAtom || tok.Type() == kTokQuoted || tok.Type() == kTokLiteral ||
         tok.Type() == kTokDot) {
    words.Push(tok.Text());
    tok = NextToken();
  }
  if (tok.Type() != kTokEnd && tok.Type() != kTokGreater && tok.Type() != kTokAt) {
    a.SetError();
    return a;
  }
  if (!SetLocalPart(a, words) || tok.Type() != kTokAt) return a;
  SString domain("");
  bool expect = true;
  tok = ReadLabels(domain, &expect, false);
  if (tok.Type() != kTokGreater && tok.Type() != kTokEnd) {
    a.SetError();
    return a;
  }
  // After a trailing dot expect is still true, so that dot is cut and "example.org." is stored as
  // "example.org". It is also true when nothing was read, hence the length test.
  if (expect && domain.Length() > 0) domain = domain.Segment(0, domain.Length() - 1);
  if (domain.Length() == 0) {
    a.SetError();
    return a;
  }
  while (tok.Type() == kTokGreater) tok = NextToken();
  if (tok.Type() != kTokError && tok.Type() != kTokEnd) UndoNext();
  a.Domain() = domain;
  if (!::IsValidDomain(domain)) a.SetError();
  return a;
}

// Takes the text from where ExtractAddress stopped to the first control character, so a closing
// line end is left out. Empty pieces, as between two blanks, are dropped.
SStringList S821Parser::Extensions() const {
  const char* t = text_;
  int end = pos_;
  while (end < text_.Length() && !(static_cast<unsigned char>(t[end]) < 0x20)) ++end;
  const SString rest = static_cast<const SString&>(text_).Segment(pos_, end - pos_);
  SStringList out;
  const SStringList parts = rest.SplitExact(SString(" "));
  for (int i = 0; i < parts.Items(); ++i) {
    if (parts.Get(i).Length() > 0) out.Push(parts.Get(i));
  }
  return out;
}

// Rewinds and reads the whole text, so the position of an earlier scan is lost. A trailing dot
// fails, because a label must follow each dot; callers cut it off first.
int S821Parser::IsValidDomain() {
  Reset();
  SToken tok = NextToken();
  if (tok.Type() == kTokLiteral) return NextToken().Type() == kTokEnd ? 1 : 0;
  if (tok.Type() != kTokAtom || !IsLabel(tok.Text())) return 0;
  SString last = tok.Text();
  bool dotSeen = false;
  for (;;) {
    tok = NextToken();
    if (tok.Type() == kTokEnd) {
      if (!dotSeen) return 1;
      for (int i = 0; i < last.Length(); ++i) {
        if (last[i] < '0' || last[i] > '9') return 1;
      }
      return 0;
    }
    if (tok.Type() != kTokDot) return 0;
    dotSeen = true;
    tok = NextToken();
    if (tok.Type() != kTokAtom || !IsLabel(tok.Text())) return 0;
    last = tok.Text();
  }
}

S822Parser::S822Parser(const SString& text) : S821Parser(text), inGroup_(0) {}
S822Parser::~S822Parser() = default;

void S822Parser::Reset() {
  S821Parser::Reset();
  inGroup_ = 0;
}

SStringList S822Parser::Get() { return Addresses(); }
void S822Parser::Set(const SString& text) { Init(text); }
SString S822Parser::GetOrigAddr() { return GetMark(); }

// Collects words until a later token tells what they were: '@' makes them a local part, '<' a
// phrase, ':' a group name. A ',', a line end, the end of the text or the group's ';' before any
// of these leaves a local part without a domain.
S822Address S822Parser::NextAddress() {
  // A group's name hands over to its first member: at most two rounds, since
  // a second ':' inside a group is an error.
  for (;;) {
    S822Address a;
    SStringList words;
    words.Reset();
    bool literalSeen = false;
    SetMark();
    SToken tok = NextToken();
    // Separators with no address between them are stepped over, so "a@b,,c@d" gives two addresses.
    // A ';' closes a group that an earlier call may have opened, which is why inGroup_ is a
    // member.
    for (;;) {
      if (tok.Type() == kTokComment) {
        a.SetNotAddrSpec();
      } else if (tok.Type() == kTokComma) {
      } else if (tok.Type() == kTokSemicolon && inGroup_) {
        inGroup_ = 0;
      } else {
        break;
      }
      tok = NextToken();
    }
    switch (tok.Type()) {
      case kTokQuoted:
        a.SetNotAddrSpec();
        words.Push(tok.Text());
        break;
      case kTokAtom: words.Push(tok.Text()); break;
      case kTokEnd:
      case kTokLineEnd: a.SetEndOfList(); return a;
      case kTokLess: return AngleAddress(a, tok, words);
      default: a.SetError(); return a;
    }
    bool group = false;
    for (;;) {
      tok = NextToken();
      const int type = tok.Type();
      if (type == kTokQuoted || type == kTokAtom || type == kTokDot || type == kTokLiteral) {
        if (type == kTokQuoted) a.SetNotAddrSpec();
        if (type == kTokLiteral) literalSeen = true;
        words.Push(tok.Text());
        a.Comment() = "";
      } else if (type == kTokComment) {
        // A later word or the '@' clears the comment again. In bob (x) @ example.org (Bob) the one
        // that remains is "(Bob)", parentheses included.
        a.Comment() = tok.Text();
        a.SetNotAddrSpec();
      } else if (type == kTokAt) {
        if (!SetLocalPart(a, words)) return a;
        a.Comment() = "";
        words.Reset();
        break;
      } else if (type == kTokLess) {
        if (literalSeen) {
          a.SetError();
          return a;
        }
        a.Phrase() = _JoinTokens(words, ' ');
        a.Comment() = "";
        words.Reset();
        return AngleAddress(a, tok, words);
      } else if (type == kTokColon) {
        if (inGroup_ || literalSeen) {
          a.SetError();
          return a;
        }
        inGroup_ = 1;
        group = true;
        break;
      } else if (type == kTokSemicolon) {
        if (!inGroup_) {
          a.SetError();
          return a;
        }
        inGroup_ = 0;
        SetLocalPart(a, words);
        return a;
      } else if (type == kTokComma || type == kTokEnd || type == kTokLineEnd) {
        SetLocalPart(a, words);
        return a;
      } else {
        a.SetError();
        return a;
      }
    }
    if (group) continue;
    // The domain of an address given without a name or route.
    for (;;) {
      tok = NextToken();
      const int type = tok.Type();
      if (type == kTokAtom || type == kTokDot || type == kTokLiteral) {
        words.Push(tok.Text());
        a.Comment() = "";
      } else if (type == kTokComment) {
        a.Comment() = tok.Text();
        a.SetNotAddrSpec();
      } else if (type == kTokComma || type == kTokEnd || type == kTokLineEnd ||
                 (type == kTokSemicolon && inGroup_)) {
        if (type == kTokSemicolon) inGroup_ = 0;
        // Joining with a blank keeps two labels in a row apart, so "a b" fails the check below
        // instead of turning into another name, while "example . org" becomes example.org.
        a.Domain() = DropTrailingDot(_JoinTokens(words, ' '));
        if (!::IsValidDomain(a.Domain())) a.SetError();
        return a;
      } else {
        a.SetError();
        return a;
      }
    }
  }
}

// Reads on from a '<' held in tok. The local part is collected in words, so that list must come in
// empty and defined; a may already carry a phrase.
S822Address S822Parser::AngleAddress(S822Address a, SToken tok, SStringList words) {
  while (tok.Type() == kTokLess) tok = NextToken();
  if (tok.Type() == kTokGreater) {
    while (tok.Type() == kTokGreater) tok = NextToken();
    if (tok.Type() != kTokError && tok.Type() != kTokEnd) UndoNext();
    return a;
  }
  if (tok.Type() == kTokAt) {
    UndoNext();
    const SStringList route = _ExtractRoute();
    if (!route.Defined()) {
      a.SetError();
      return a;
    }
    a.Route() = route;
    tok = NextToken();
  }
  for (;; tok = NextToken()) {
    const int type = tok.Type();
    if (type == kTokQuoted || type == kTokAtom || type == kTokLiteral || type == kTokDot) {
      if (type == kTokQuoted) a.SetNotAddrSpec();
      words.Push(tok.Text());
    } else if (type == kTokComment) {
      a.SetNotAddrSpec();
    } else if (type == kTokAt || type == kTokGreater) {
      if (!SetLocalPart(a, words) || type == kTokGreater) return a;
      break;
    } else if (type == kTokComma || type == kTokEnd || type == kTokLineEnd) {
      SetLocalPart(a, words);
      return a;
    } else {
      a.SetError();
      return a;
    }
  }
  SString domain("");
  bool expect = true;
  for (;;) {
    // A comment interrupts ReadLabels, and the next call goes on with the same domain and expect:
    // example(x).org stops at "example" and then gains ".org".
    tok = ReadLabels(domain, &expect, false);
    if (tok.Type() == kTokComment) {
      a.SetNotAddrSpec();
      continue;
    }
    break;
  }
  const int type = tok.Type();
  if (type != kTokGreater && type != kTokComma && type != kTokEnd && type != kTokLineEnd) {
    a.SetError();
    return a;
  }
  domain = DropTrailingDot(domain);
  if (domain.Length() == 0) {
    a.SetError();
    return a;
  }
  a.Domain() = domain;
  while (tok.Type() == kTokGreater) tok = NextToken();
  // The token behind the '>' goes back because NextAddress needs it: a ',' separates, a ';' closes
  // the group and a line end ends the list.
  if (tok.Type() != kTokError && tok.Type() != kTokEnd) UndoNext();
  return a;
}

SStringList S822Parser::Addresses() {
  Reset();
  SStringList result;
  for (;;) {
    const S822Address a = NextAddress();
    if (a.EndOfList()) {
      // Text without addresses returns a list that was Reset, while an error on the first address
      // returns one that was never touched. A later error returns the addresses collected before
      // it.
      if (result.Items() == 0) result.Reset();
      return result;
    }
    if (a.Error()) return result;
    result.Push(a.S821Address::Address());
  }
}
