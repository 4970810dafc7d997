/*
 * Translates SMTP reply codes into the dotted status codes of delivery reports, and encodes,
 * decodes and checks xtext, where a plus sign and two hex digits stand for one byte. The functions
 * keep no state between calls. Encoding returns a new array, while decoding rewrites the caller's
 * buffer in place.
 */
#include "mta/dsncodes.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct ReplyStatus {
  int reply;
  const char* status;
};

constexpr ReplyStatus kReplyStatus[] = {
    {450, "4.2.0"}, {451, "4.3.0"}, {452, "4.3.1"}, {500, "5.5.2"}, {501, "5.5.4"}, {502, "5.5.1"}, {503, "5.5.1"},
    {504, "5.5.4"}, {550, "5.2.0"}, {551, "5.1.6"}, {552, "5.2.2"}, {553, "5.1.3"}, {554, "5.0.0"},
};

constexpr char kHexDigits[] = "0123456789abcdef";

bool NeedsEncoding(unsigned char c) { return c < '!' || c > '~' || c == '+' || c == '\\' || c == '('; }

bool IsHex(char c) { return (c >= '0' && c <= '9') || ((c & 0xDF) >= 'A' && (c & 0xDF) <= 'F'); }

// Does not check its argument, so it is meaningful only for what IsHex accepts. Masking with 0xDF
// folds case: 'a' becomes 65, less 55 is 10.
int HexValue(char c) { return c >= '0' && c <= '9' ? c - '0' : (c & 0xDF) - 55; }

}  // namespace

// An exact table entry wins, then the hundreds digit decides: 421 gives 4.0.0. Undefined or
// non-numeric text counts as 0 and falls through to 5.0.0.
SString SmtpToDSN(SString reply) {
  const int n = std::atoi(reply.Defined() ? static_cast<const char*>(reply) : "");
  for (const ReplyStatus& r : kReplyStatus)
    if (r.reply == n) return SString(r.status);
  if (n < 0) return SString("4.4.2");
  if (n / 100 == 2) return SString("2.0.0");
  if (n / 100 == 4) return SString("4.0.0");
  return SString("5.0.0");
}

char* EmitText2XText(const char* text) {
  const std::size_t length = std::strlen(text);
  std::size_t encoded = 0;
  for (std::size_t i = 0; i < length; ++i)
    if (NeedsEncoding(static_cast<unsigned char>(text[i]))) ++encoded;
  // Each encoded byte grows by two: "a+b" needs 3 + 2 + 1 = 6 bytes for "a+2bb" and its
  // terminator. The caller owns the array and releases it with delete[].
  char* out = new (std::nothrow) char[length + 2 * encoded + 1];
  if (out == nullptr) return nullptr;
  char* p = out;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (NeedsEncoding(c)) {
      *p++ = '+';
      *p++ = kHexDigits[c >> 4];
      *p++ = kHexDigits[c & 0xF];
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  *p = '\0';
  return out;
}

char* EmitXText2Text(char* xtext) {
  if (std::strchr(xtext, '+') == nullptr) return xtext;
  char* in = xtext;
  char* out = xtext;
  while (*in != '\0') {
    // A plus sign with fewer than two characters after it is copied as it stands. Output never
    // overtakes input, which is what lets both share the buffer.
    if (*in == '+' && in[1] != '\0' && in[2] != '\0') {
      *out++ = static_cast<char>(HexValue(in[1]) * 16 + HexValue(in[2]));
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return xtext;
}

int CheckXText(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '+') {
      // The first digit is tested before the second, so a text ending in a plus sign is not read
      // past its terminator.
      if (!IsHex(p[1]) || !IsHex(p[2])) return 0;
      p += 2;
      continue;
    }
    if (c < 33 || c > 126 || c == '=') return 0;
  }
  return 1;
}
