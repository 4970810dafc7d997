// The logging module's own %-format engine: a small fixed set of
// conversions, no widths or flags, numbers through the number-text writers.
#include <cstdlib>
#include <cstring>

#include "base/numtext.h"
#include "log_internal.h"

namespace mvlog {

void TextBuf::put(std::string_view s) {
  // hold_back can put the limit below the current length; without this test the subtraction below
  // would wrap to a huge size.
  if (len_ >= limit_) return;
  // With a limit of 9 and 7 characters present, a text of 5 is cut to 2.
  std::size_t n = s.size() < limit_ - len_ ? s.size() : limit_ - len_;
  std::memcpy(data_ + len_, s.data(), n);
  len_ += n;
}

void TextBuf::put_uint(std::uint32_t value, char radix) {
  char digits[16];
  std::uint32_t n = UIntRadixFormat(value, digits, radix);
  put(std::string_view(digits, n));
}

void TextBuf::put_int(std::int32_t value) {
  char digits[16];
  std::uint32_t n = IntDecFormat(value, digits);
  put(std::string_view(digits, n));
}

namespace {

using TextFunction = char* (*)(void*);

void PutPointer(TextBuf& out, const void* p) {
  auto v = reinterpret_cast<std::uintptr_t>(p);
  if constexpr (sizeof(v) > 4) {
    auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32);
    // The high half goes without leading zeros, but the low half then needs its full 8 digits:
    // 0x100000010 is written as 1 and 00000010. With a zero high half, the low half is written
    // unpadded.
    if (high != 0) {
      char digits[8];
      out.put_uint(high, 'X');
      U32HexFormat(static_cast<std::uint32_t>(v), digits);
      out.put(std::string_view(digits, 8));
      return;
    }
  }
  out.put_uint(static_cast<std::uint32_t>(v), 'X');
}

void PutText(TextBuf& out, const char* s) { out.put(s != nullptr ? std::string_view(s) : "(null)"); }

}  // namespace

void MemDump(TextBuf& out, const void* address, std::uint32_t length) {
  // A null address has nothing to show; reading it would only crash the
  // thread that is trying to report a failure.
  if (address == nullptr) return;
  const auto* bytes = static_cast<const unsigned char*>(address);
  char hex[8];
  for (std::uint32_t line = 0; line < length; line += 16) {
    // Line ends go between lines only; the one after the last line is left to the caller.
    if (line != 0) out.put('\n');
    // The address column shows the low 32 bits only.
    U32HexFormat(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes + line)), hex);
    out.put(std::string_view(hex, 8));
    out.put(' ');
    // For a length of 20 the second line has 4 bytes, and 12 blank cells keep its text column
    // aligned.
    const std::uint32_t count = length - line < 16 ? length - line : 16;
    for (std::uint32_t i = 0; i < 16; ++i) {
      if (i < count) {
        out.put(' ');
        U8HexFormat(bytes[line + i], hex);
        out.put(std::string_view(hex, 2));
      } else {
        out.put("   ");
      }
    }
    out.put("   ");
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char c = bytes[line + i];
      out.put(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
  }
}

// Arguments are read by the format alone, so their number and types must match it. A null format
// adds nothing.
void FormatExpand(TextBuf& out, const char* format, va_list args) {
  if (format == nullptr) return;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    char c = *++p;
    // A lone percent sign at the end is dropped.
    if (c == '\0') return;
    if (c == 'l') {
      c = *++p;
      if (c == '\0') return;
      // The l changes nothing for these four: %ld reads an int just as %d does. Before another
      // letter, the letter itself is written and no argument is taken, so %ls gives s.
      if (c != 'd' && c != 'u' && c != 'o' && c != 'x') {
        out.put(c);
        continue;
      }
    }
    switch (c) {
      // Writes the low byte in decimal: 0x1FF gives 255.
      case 'b': out.put_uint(static_cast<std::uint32_t>(va_arg(args, unsigned)) & 0xFFu); break;
      case 'c': out.put(static_cast<char>(va_arg(args, int))); break;
      case 'd': out.put_int(static_cast<std::int32_t>(va_arg(args, int))); break;
      case 'u': out.put_uint(va_arg(args, unsigned)); break;
      case 'o': out.put_uint(va_arg(args, unsigned), 'O'); break;
      case 'x': out.put_uint(va_arg(args, unsigned), 'X'); break;
      case 'p': PutPointer(out, va_arg(args, const void*)); break;
      case 's': PutText(out, va_arg(args, const char*)); break;
      case 'f': {
        // Both arguments are taken before the null test, so later conversions stay in step.
        TextFunction fn = va_arg(args, TextFunction);
        void* arg = va_arg(args, void*);
        if (fn != nullptr && arg != nullptr) {
          char* text = fn(arg);
          if (text != nullptr) {
            out.put(text);
            // The returned text becomes this function's to free, so it has to come from malloc.
            std::free(text);
          }
        }
        break;
      }
      case 'm': {
        const void* address = va_arg(args, const void*);
        std::uint32_t length = va_arg(args, unsigned);
        MemDump(out, address, length);
        break;
      }
      // Unknown letters are written as they are and take no argument; this is also how %% gives a
      // percent sign.
      default: out.put(c); break;
    }
  }
}

}  // namespace mvlog
