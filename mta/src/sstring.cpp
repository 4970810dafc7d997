// Counted strings: shared representations, copy on change.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <istream>
#include <new>
#include <ostream>

#include "mta/sstring.h"

namespace {

constexpr int kExitNoMemory = 106;
constexpr int kExitStringLimit = 108;
constexpr int kReadBlock = 1024;

char g_empty[1] = {0};

// _Exit ends the process without running destructors or flushing streams.
[[noreturn]] void Die(int code) { std::_Exit(code); }

// A rep without a buffer, with allocated at 0, is how an undefined string is stored. The one link
// belongs to the caller.
SStringRep* NewRep() {
  auto* r = new SStringRep;
  r->buffer = nullptr;
  r->length = 0;
  r->links = 1;
  r->allocated = 0;
  return r;
}

// The buffer size for n bytes, or -1 above the limit.
std::int64_t BufferFor(std::int64_t n) {
  // Rounds up to the multiple of AllocIncrem strictly above n, which leaves a byte for the
  // terminator. With an increment of 64, 63 gives 64 and 64 gives 128.
  const std::int64_t size = (n / SString::AllocIncrem) * SString::AllocIncrem + SString::AllocIncrem;
  if (n < 0 || size > SString::MaxBuffer) return -1;
  return size;
}

// Bytes from 128 up pass through unchanged. Control bytes without a letter of their own are
// written in decimal, so byte 127 becomes \127, and a backslash is doubled to keep it apart from
// an escape.
void WriteContents(std::ostream& out, const char* b, int len) {
  for (int i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c >= ' ' && c != 127 && c != '\\') {
      out << static_cast<char>(c);
      continue;
    }
    out << '\\';
    switch (c) {
      case '\t': out << 't'; break;
      case '\n': out << 'n'; break;
      case '\v': out << 'v'; break;
      case '\f': out << 'f'; break;
      case '\r': out << 'r'; break;
      case '\\': out << '\\'; break;
      default: out << static_cast<int>(c); break;
    }
  }
}

}  // namespace

// Writes s's bytes the way the diagnostic dumps show them (used by the
// list, regex and parser dumps too).
void MtaWriteContents(std::ostream& out, const SString& s) {
  WriteContents(out, static_cast<const char*>(s), s.Length());
}

// Makes this string the sole holder of a buffer with room for n bytes and a terminator, which it
// writes at n. Methods that change bytes in place call it first, or other holders would see the
// change. It does not set the final length: a sole holder keeps its old one, a fresh copy gets the
// smaller of n and the old one, and the caller sets the rest. Over the limit it exits or returns 0
// with nothing changed.
int SString::Room(int n, bool exitOnLimit) {
  SStringRep* r = rep_;
  if (r->links == 1) {
    // The test is >= because the terminator needs a byte too. An undefined string has allocated 0,
    // so even n = 0 gets a buffer here and becomes defined.
    if (n >= r->allocated) {
      // A string that grows grows by half at least, so appending piece by
      // piece copies each byte a few times, not once per piece.
      const std::int64_t grown = BufferFor(std::max<std::int64_t>(n, r->allocated + r->allocated / 2));
      // Near the limit, growing by half may be refused although n itself still fits.
      const std::int64_t size = grown >= 0 ? grown : BufferFor(n);
      if (size < 0) {
        if (exitOnLimit) Die(kExitStringLimit);
        return 0;
      }
      char* nb = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
      if (nb == nullptr) Die(kExitNoMemory);
      if (r->buffer != nullptr && r->length > 0) std::memcpy(nb, r->buffer, static_cast<std::size_t>(r->length));
      std::free(r->buffer);
      r->buffer = nb;
      r->allocated = static_cast<std::int32_t>(size);
    }
    r->buffer[n] = 0;
    return 1;
  }
  const std::int64_t size = BufferFor(n);
  if (size < 0) {
    if (exitOnLimit) Die(kExitStringLimit);
    return 0;
  }
  SStringRep* nr = NewRep();
  nr->buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
  if (nr->buffer == nullptr) Die(kExitNoMemory);
  nr->allocated = static_cast<std::int32_t>(size);
  const int keep = n < r->length ? n : r->length;
  if (keep > 0) std::memcpy(nr->buffer, r->buffer, static_cast<std::size_t>(keep));
  nr->length = keep;
  nr->buffer[n] = 0;
  // There is at least one other holder on this path, so the count cannot reach 0 and the old
  // buffer stays with them.
  --r->links;
  rep_ = nr;
  return 1;
}

// Replaces the contents with n bytes. A null text gives n zero bytes, and a negative n counts as
// 0. The result is defined even when n is 0.
void SString::Assign(const char* text, int n) {
  if (n < 0) n = 0;
  if (Inside(text)) {
    // Our own bytes: copy them out before the buffer can move.
    const SString copy(text, n);
    Assign(copy.rep_->buffer, n);
    return;
  }
  Room(n, true);
  if (n > 0) {
    if (text != nullptr) {
      std::memcpy(rep_->buffer, text, static_cast<std::size_t>(n));
    } else {
      std::memset(rep_->buffer, 0, static_cast<std::size_t>(n));
    }
  }
  rep_->length = n;
  rep_->buffer[n] = 0;
}

// Tells whether text points into this string's own buffer, which Room may free or replace. The
// whole allocation is tested, not just the used length.
bool SString::Inside(const char* text) const {
  const char* b = rep_->buffer;
  return text != nullptr && b != nullptr && text >= b && text < b + rep_->allocated;
}

// Drops one link and frees the rep with the last one. It leaves rep_ null, which the other methods
// do not expect, so a caller must assign a new rep at once or be the destructor.
void SString::Release() {
  if (rep_ != nullptr && --rep_->links == 0) {
    std::free(rep_->buffer);
    delete rep_;
  }
  rep_ = nullptr;
}

// Starts undefined, which differs from empty: both have length 0, but an undefined string has no
// buffer. The constructors from text give a defined string, even for a null pointer.
SString::SString() : rep_(NewRep()) {}
// Shares the rep; bytes are copied later, when one of the holders changes its string.
SString::SString(const SString& other) : rep_(other.rep_) { ++rep_->links; }
SString::SString(const char* text) : rep_(NewRep()) {
  Assign(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}
SString::SString(const char* text, int n) : rep_(NewRep()) { Assign(text, n); }
SString::SString(char c, int n) : rep_(NewRep()) {
  if (n < 0) n = 0;
  Room(n, true);
  if (n > 0) std::memset(rep_->buffer, c, static_cast<std::size_t>(n));
  rep_->length = n;
}
SString::SString(int value) : rep_(NewRep()) { *this = value; }
SString::SString(long value) : rep_(NewRep()) { *this = value; }
SString::SString(float value) : rep_(NewRep()) { *this = static_cast<double>(value); }
SString::SString(double value) : rep_(NewRep()) { *this = value; }
SString::~SString() { Release(); }

SString& SString::operator=(const SString& other) {
  if (other.rep_ == rep_) return *this;
  // The new link is taken before the old rep is released, so the source rep stays alive
  // throughout.
  ++other.rep_->links;
  Release();
  rep_ = other.rep_;
  return *this;
}
SString& SString::operator=(const char* text) {
  Assign(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
  return *this;
}
SString& SString::operator=(int value) {
  char b[32];
  std::snprintf(b, sizeof b, "%d", value);
  return *this = static_cast<const char*>(b);
}
SString& SString::operator=(long value) {
  char b[32];
  std::snprintf(b, sizeof b, "%ld", value);
  return *this = static_cast<const char*>(b);
}
SString& SString::operator=(float value) { return *this = static_cast<double>(value); }
SString& SString::operator=(double value) {
  char b[64];
  std::snprintf(b, sizeof b, "%.16g", value);
  return *this = static_cast<const char*>(b);
}
SString& SString::operator=(char c) {
  Assign(&c, 1);
  return *this;
}

// Does not return null: an undefined string yields the shared empty buffer, which must not be
// written to. Otherwise the pointer lasts until the string changes or goes away.
SString::operator const char*() const { return rep_->buffer != nullptr ? rep_->buffer : g_empty; }
SString::operator double() const { return rep_->buffer != nullptr ? std::strtod(rep_->buffer, nullptr) : 0.0; }
SString::operator float() const { return static_cast<float>(static_cast<double>(*this)); }

int SString::Defined() const { return rep_->allocated > 0 ? 1 : 0; }

// Other holders keep the text, since a shared rep is left to them and this string gets a fresh
// one.
void SString::Undef() {
  if (rep_->links > 1) {
    --rep_->links;
    rep_ = NewRep();
    return;
  }
  std::free(rep_->buffer);
  rep_->buffer = nullptr;
  rep_->length = 0;
  rep_->allocated = 0;
}

// Returns a terminated copy that the caller must release with free, or null if memory runs out;
// other allocations in this class end the process instead.
char* SString::GetBuf() const {
  char* b = static_cast<char*>(std::malloc(static_cast<std::size_t>(rep_->length) + 1));
  if (b == nullptr) return nullptr;
  if (rep_->length > 0) std::memcpy(b, rep_->buffer, static_cast<std::size_t>(rep_->length));
  b[rep_->length] = 0;
  return b;
}

int SString::Write(std::ostream& out) const {
  if (out.fail()) return 0;
  out.write(static_cast<const char*>(*this), rep_->length);
  return out.good() ? 1 : 0;
}

// Negative positions count from the end: with length 5, -1 is position 4. Positions outside the
// string give 0, which a stored zero byte gives as well.
char SString::operator[](int i) const {
  if (i < 0) i += rep_->length;
  if (i < 0 || i >= rep_->length) return 0;
  return rep_->buffer[i];
}

// Overlapping matches count, so "aa" occurs 3 times in "aaaa". An empty pattern counts 0.
int SString::Count(const SString& pattern) const {
  const int pl = pattern.Length();
  if (pl == 0) return 0;
  int n = 0;
  const char* b = *this;
  for (int i = 0; i + pl <= rep_->length; ++i) {
    if (std::memcmp(b + i, static_cast<const char*>(pattern), static_cast<std::size_t>(pl)) == 0) ++n;
  }
  return n;
}
int SString::Count(const char* pattern) const {
  if (pattern == nullptr) return 0;
  return Count(SString(pattern));
}
int SString::Count(char c) const {
  int n = 0;
  for (int i = 0; i < rep_->length; ++i) n += rep_->buffer[i] == c ? 1 : 0;
  return n;
}

// Returns the first match at or after start, or -1. An empty pattern is not found, so loops that
// step by the pattern length cannot stall.
int SString::Index(const SString& x, int start) const {
  const int xl = x.Length();
  if (start < 0 || xl == 0) return -1;
  const char* b = *this;
  for (int i = start; i + xl <= rep_->length; ++i) {
    if (std::memcmp(b + i, static_cast<const char*>(x), static_cast<std::size_t>(xl)) == 0) return i;
  }
  return -1;
}
int SString::Index(const char* x, int start) const {
  if (x == nullptr) return -1;
  return Index(SString(x), start);
}
int SString::Index(char c, int start) const {
  if (start < 0 || start >= rep_->length) return -1;
  for (int i = start; i < rep_->length; ++i) {
    if (rep_->buffer[i] == c) return i;
  }
  return -1;
}

// Searches backwards, with pos as the highest position where a match may start. 0 stands for the
// end of the string and negative values count from the end. In "abcabc", "abc" is found at 3 with
// pos 0, but at 0 with pos -4, which allows starts up to 2.
int SString::RIndex(const SString& x, int pos) const {
  const int len = rep_->length;
  const int xl = x.Length();
  const int room = len - xl + 1;
  if (room <= 0) return -1;
  if (pos == 0) pos = len - 1;
  if (pos < 0) pos += len;
  if (pos < 0) return -1;
  if (xl == 0) return pos;
  if (pos >= room) pos = room - 1;
  const char* b = *this;
  for (int i = pos; i >= 0; --i) {
    if (std::memcmp(b + i, static_cast<const char*>(x), static_cast<std::size_t>(xl)) == 0) return i;
  }
  return -1;
}
int SString::RIndex(const char* x, int pos) const { return RIndex(SString(x), pos); }
// Here pos is one past the first byte examined, unlike the string form. In "abca", 'a' with pos 3
// starts at index 2 and finds 0; pos 0 or below searches the whole string and finds 3.
int SString::RIndex(char c, int pos) const {
  int p = pos > rep_->length ? rep_->length : pos;
  if (p <= 0) p = rep_->length;
  for (int i = p - 1; i >= 0; --i) {
    if (rep_->buffer[i] == c) return i;
  }
  return -1;
}

// Cuts the range to fit: start -2 with n 5 becomes start 0 with n 3. A range that holds nothing
// gives a defined empty string, even when this string is undefined.
SString SString::Segment(int start, int n) const {
  if (start < 0) {
    n += start;
    start = 0;
  }
  if (n > 0 && start < rep_->length) {
    // Comparing with what remains avoids start + n, which could overflow for a very large n.
    if (n > rep_->length - start) n = rep_->length - start;
    return SString(rep_->buffer + start, n);
  }
  return SString("");
}

// A string that is not const gets a proxy, so the segment can be assigned to as well as read.
SSubString SString::Segment(int start, int n) { return SSubString(*this, start, n); }

// Reads one line and keeps its '\n'. Bytes are gathered in a block to avoid an append per
// character. A last line without '\n' is stored but returns 0, because get has failed at the end
// of input; callers who want it must look at the length.
int SString::ReadLine(std::istream& in) {
  *this = "";
  if (in.fail()) return 0;
  char block[kReadBlock];
  int used = 0;
  char c = 0;
  while (in.get(c)) {
    block[used++] = c;
    if (used == kReadBlock) {
      // A line longer than a string may be is the stream's fault: it fails
      // the stream instead of ending the process.
      if (!TryAppend(block, used)) {
        in.setstate(std::ios::failbit);
        return 0;
      }
      used = 0;
    }
    if (c == '\n') break;
  }
  if (used > 0 && !TryAppend(block, used)) {
    in.setstate(std::ios::failbit);
    return 0;
  }
  return (rep_->length > 0 && !in.fail()) ? 1 : 0;
}

char SString::Chop() {
  if (rep_->length == 0) return 0;
  const char c = rep_->buffer[rep_->length - 1];
  // Byte and new length are taken before Room, because a copy of a shared rep holds n bytes and
  // already has its length set to n.
  const int n = rep_->length - 1;
  Room(n, true);
  rep_->length = n;
  return c;
}

SString& SString::LowerCase() {
  if (rep_->length == 0) return *this;
  // Gives this string its own buffer first, so other holders keep their letters.
  Room(rep_->length, true);
  for (int i = 0; i < rep_->length; ++i) {
    rep_->buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(rep_->buffer[i])));
  }
  return *this;
}
SString& SString::UpperCase() {
  if (rep_->length == 0) return *this;
  Room(rep_->length, true);
  for (int i = 0; i < rep_->length; ++i) {
    rep_->buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(rep_->buffer[i])));
  }
  return *this;
}

// Returns 0 over the size limit and leaves the string as it was. A null text appends n zero bytes,
// which Join uses to get its space. With n at 0 or below it succeeds and does nothing, so an
// undefined string stays undefined.
int SString::TryAppend(const char* text, int n) {
  if (n <= 0) return 1;
  const std::int64_t total = static_cast<std::int64_t>(rep_->length) + n;
  if (BufferFor(total) < 0) return 0;
  // Room may free the buffer that text points into, so our own bytes are copied out first.
  if (Inside(text)) {
    const SString copy(text, n);
    return TryAppend(copy.rep_->buffer, n);
  }
  const int old = rep_->length;
  Room(static_cast<int>(total), true);
  if (text != nullptr) {
    std::memcpy(rep_->buffer + old, text, static_cast<std::size_t>(n));
  } else {
    std::memset(rep_->buffer + old, 0, static_cast<std::size_t>(n));
  }
  rep_->length = static_cast<std::int32_t>(total);
  return 1;
}

SString& SString::operator+=(const SString& x) {
  if (x.Length() == 0) return *this;
  // Keeps the bytes of x alive while this buffer changes, also when x is this very string.
  const SString hold(x);
  if (!TryAppend(static_cast<const char*>(hold), hold.Length())) Die(kExitStringLimit);
  return *this;
}
SString& SString::operator+=(const char* x) {
  if (x == nullptr || *x == 0) return *this;
  if (!TryAppend(x, static_cast<int>(std::strlen(x)))) Die(kExitStringLimit);
  return *this;
}
SString& SString::operator+=(char c) {
  if (!TryAppend(&c, 1)) Die(kExitStringLimit);
  return *this;
}
SString SString::operator+(const SString& x) const {
  SString r(*this);
  r += x;
  return r;
}
SString SString::operator+(const char* x) const {
  SString r(*this);
  r += x;
  return r;
}
SString SString::operator+(char c) const {
  SString r(*this);
  r += c;
  return r;
}

// Level 0 writes just the escaped contents; other levels describe the rep as well.
void SString::Debug(int level) const {
  if (level == 0) {
    WriteContents(std::cerr, static_cast<const char*>(*this), rep_->length);
    return;
  }
  std::ostream& e = std::cerr;
  e << "SStringRep stored at: " << static_cast<const void*>(rep_) << "\n";
  if (!Defined()) {
    e << "Number of links:      " << rep_->links << "\n";
    e << "SString is undefined\n\n";
    return;
  }
  e << "Buffer located at:    " << static_cast<const void*>(rep_->buffer) << "\n";
  e << "Buffer contents:     '";
  WriteContents(e, rep_->buffer, rep_->length);
  e << "'\n";
  e << "SString length:       " << rep_->length << "\n";
  e << "Bytes allocated:      " << rep_->allocated << "\n";
  e << "Number of links:      " << rep_->links << "\n\n";
}

// Unlike the form for cerr, this one prints addresses as plain decimal integers.
void SString::Debug(int level, std::ostream& e) const {
  if (level == 0) {
    WriteContents(e, static_cast<const char*>(*this), rep_->length);
    return;
  }
  e << "SStringRep stored at: " << reinterpret_cast<std::uintptr_t>(rep_) << "\n";
  if (!Defined()) {
    e << "Number of links:     " << rep_->links << "\n";
    e << "SString is undefined\n\n";
    return;
  }
  e << "Buffer located at:    " << reinterpret_cast<std::uintptr_t>(rep_->buffer) << "\n";
  e << "Buffer contents:     '";
  WriteContents(e, rep_->buffer, rep_->length);
  e << "'\n";
  e << "SString length:       " << rep_->length << "\n";
  e << "Bytes allocated:      " << rep_->allocated << "\n";
  e << "Number of links:      " << rep_->links << "\n\n";
}

// Undefined and empty strings compare equal, since both have length 0. That test also keeps memcmp
// away from a null buffer.
int SString::operator==(const SString& x) const {
  if (x.rep_ == rep_) return 1;
  if (x.Length() != Length()) return 0;
  return Length() == 0 || std::memcmp(rep_->buffer, x.rep_->buffer, static_cast<std::size_t>(Length())) == 0;
}
// A null pointer equals an empty string. Text after a zero byte in this string still counts in its
// length, so such a string does not match.
int SString::operator==(const char* x) const {
  if (x == nullptr) return Length() == 0;
  const std::size_t n = std::strlen(x);
  if (n != static_cast<std::size_t>(Length())) return 0;
  return n == 0 || std::memcmp(rep_->buffer, x, n) == 0;
}
int SString::operator==(char c) const { return Length() == 1 && rep_->buffer[0] == c; }

namespace {
// -1, 0 or 1 for a < b by the library's order (empty below everything).
int Order(const char* a, int al, const char* b, int bl) {
  // memcmp compares bytes as unsigned, and when the shared part is equal the shorter string comes
  // first: "ab" is below "abc".
  if (al == 0) return bl == 0 ? 0 : -1;
  if (bl == 0) return 1;
  const int n = al < bl ? al : bl;
  const int c = std::memcmp(a, b, static_cast<std::size_t>(n));
  if (c != 0) return c < 0 ? -1 : 1;
  return al < bl ? -1 : (al > bl ? 1 : 0);
}
}  // namespace

int SString::operator<(const SString& x) const {
  return Order(*this, Length(), static_cast<const char*>(x), x.Length()) < 0;
}
int SString::operator>(const SString& x) const {
  return Order(*this, Length(), static_cast<const char*>(x), x.Length()) > 0;
}
int SString::operator<(const char* x) const {
  if (x == nullptr) return 0;
  return Order(*this, Length(), x, static_cast<int>(std::strlen(x))) < 0;
}
int SString::operator>(const char* x) const {
  if (Length() == 0) return 0;
  if (x == nullptr || *x == 0) return 1;
  return Order(*this, Length(), x, static_cast<int>(std::strlen(x))) > 0;
}
// Looks at the first byte alone, as a signed char, so "abc" is neither below nor above 'a'. Bytes
// from 128 up rank below ASCII here, unlike in Order.
int SString::operator<(char c) const {
  if (Length() == 0) return 1;
  return static_cast<signed char>(rep_->buffer[0]) < static_cast<signed char>(c);
}
int SString::operator>(char c) const {
  if (Length() == 0) return 0;
  return static_cast<signed char>(rep_->buffer[0]) > static_cast<signed char>(c);
}

int Min(int a, int b) { return a < b ? a : b; }
int Max(int a, int b) { return a > b ? a : b; }
int Length(const SString& s) { return s.Length(); }
// Equals Length for a string; the list form counts items instead.
int Scalar(const SString& s) { return s.Length(); }
SString LowerCase(const SString& s) {
  SString r(s);
  r.LowerCase();
  return r;
}
SString UpperCase(const SString& s) {
  SString r(s);
  r.UpperCase();
  return r;
}
SString operator+(const char* text, const SString& s) {
  SString r(text);
  r += s;
  return r;
}
SString operator+(char c, const SString& s) {
  SString r(&c, 1);
  r += s;
  return r;
}
std::ostream& operator<<(std::ostream& out, const SString& s) {
  s.Write(out);
  return out;
}
std::istream& operator>>(std::istream& in, SString& s) {
  s.ReadLine(in);
  return in;
}

// A new handler that returns makes operator new try again, so this one ends the process with the
// same code as a failed malloc.
void NewHandler() { std::_Exit(kExitNoMemory); }
void SetNewHandler() { std::set_new_handler(NewHandler); }

// Fits the range to the target once, at creation. The proxy keeps a reference, so the target must
// outlive it. A start past the end moves to the end, so assigning there appends.
SSubString::SSubString(SString& target, int start, int length) : target_(target), start_(start), length_(length) {
  if (start_ < 0) {
    length_ += start_;
    start_ = 0;
  }
  if (length_ < 0) length_ = 0;
  if (start_ > target.Length()) start_ = target.Length();
  if (length_ > target.Length() - start_) length_ = target.Length() - start_;
}

SSubString::operator SString() const {
  if (!target_.Defined()) return SString();
  // The cast selects the const Segment, which returns a string. The other overload would return a
  // proxy, and converting that would lead straight back here.
  return static_cast<const SString&>(target_).Segment(static_cast<int>(start_), static_cast<int>(length_));
}

// Rebuilds the target as head, value and tail: "abcdef" with start 1, length 2 and value "X"
// becomes "aXdef". An undefined target simply takes the value. The stored range does not follow
// the change.
SSubString& SSubString::operator=(const SString& value) {
  if (!target_.Defined()) {
    target_ = value;
    return *this;
  }
  const SString old(target_);
  const int len = old.Length();
  // The range is fitted again because the target may have become shorter since the proxy was made.
  const int s = start_ > len ? len : start_;
  const int e = s + length_ > len ? len : s + length_;
  SString out(static_cast<const char*>(old), s);
  out += value;
  out.TryAppend(static_cast<const char*>(old) + e, len - e) || (std::_Exit(kExitStringLimit), 0);
  target_ = out;
  return *this;
}

SSubString& SSubString::operator=(const SSubString& other) {
  // Takes the text out first, so both proxies may refer to the same string.
  const SString v = other;
  return *this = v;
}
