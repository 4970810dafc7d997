// Pieces shared by the logging sources: the bounded text of a record under
// construction and the %-format engine that fills it. Not part of the
// library's interface.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mvlog {

// Text in a fixed, caller-owned buffer. What would not fit is cut, never
// written past the end; hold_back() keeps room for a closing line end so that
// a cut record still ends its last line.
class TextBuf {
 public:
  TextBuf(char* data, std::size_t capacity) : data_(data), cap_(capacity), limit_(capacity) {}

  void put(std::string_view s);
  void put(char c) { put(std::string_view(&c, 1)); }
  void put_uint(std::uint32_t value, char radix = 'D');
  void put_int(std::int32_t value);

  void hold_back(std::size_t n) { limit_ = cap_ > n ? cap_ - n : 0; }
  void release() { limit_ = cap_; }

  std::string_view view() const { return {data_, len_}; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }

 private:
  char* data_;
  std::size_t cap_;
  std::size_t limit_;
  std::size_t len_ = 0;
};

// Expands `format` with the suite's conversions (see WriteErrLogFormat).
void FormatExpand(TextBuf& out, const char* format, va_list args);

// The %m dump of `length` bytes at `address`.
void MemDump(TextBuf& out, const void* address, std::uint32_t length);

}  // namespace mvlog
