// Keyed lists: building a list from a text such as "a=1;b=2".

#include <cstring>
#include <memory>
#include <new>

#include "base/mv_list.h"

namespace {

bool ValidType(std::uint32_t type) { return type == MV_LIST_TYPE_TEXT || type == MV_LIST_TYPE_NUMBER; }

int DigitValue(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// Decimal digits, or "0x"/"0X" and hexadecimal digits, within 32 bits.
bool ParseNumber(const char* text, std::uint32_t* out) {
  unsigned base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  }
  if (*text == '\0') return false;
  std::uint64_t value = 0;
  for (; *text != '\0'; ++text) {
    const int d = DigitValue(*text, base);
    if (d < 0) return false;
    value = value * base + static_cast<unsigned>(d);
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<std::uint32_t>(value);
  return true;
}

// Turns one piece of the text into a value of `size` bytes. A text value is
// copied into a zeroed buffer, so adding it never reads past the piece.
bool ParseValue(std::uint32_t type, const char* piece, unsigned char* out, std::uint32_t size) {
  std::memset(out, 0, size);
  if (type == MV_LIST_TYPE_TEXT) {
    MV_StrCopy(reinterpret_cast<char*>(out), piece, size);
    return true;
  }
  std::uint32_t number = 0;
  if (!ParseNumber(piece, &number)) return false;
  std::memcpy(out, &number, size < sizeof number ? size : sizeof number);
  return true;
}

}  // namespace

[[nodiscard]] MV_Status MV_ListCreateFromString(MV_ListHandle* handle, std::uint32_t idType, std::uint32_t idSize,
                                                std::uint32_t dataType, std::uint32_t dataSize,
                                                std::uint32_t flags, char* text, char separator1,
                                                char separator2) {
  if (handle == nullptr) return MV_LIST_CREATE_NOMEM;
  *handle = nullptr;
  const bool hasData = dataSize != 0;
  if (!ValidType(idType) || (hasData && !ValidType(dataType))) return MV_LIST_BAD_TEXT;

  MV_ListHandle list = nullptr;
  MV_Status st = MV_ListCreate(&list, idSize, dataSize, flags,
                               idType == MV_LIST_TYPE_TEXT ? MV_ListCompareStr : nullptr,
                               hasData && dataType == MV_LIST_TYPE_TEXT ? MV_ListCompareStr : nullptr);
  if (st != 0) return st;
  std::unique_ptr<unsigned char[]> id(new (std::nothrow) unsigned char[idSize]);
  std::unique_ptr<unsigned char[]> data(hasData ? new (std::nothrow) unsigned char[dataSize] : nullptr);
  if (id == nullptr || (hasData && data == nullptr)) {
    (void)MV_ListDestroy(&list);  // the failure above is the one reported
    return MV_LIST_WORK_NOMEM;
  }
  *handle = list;
  if (text == nullptr) return 0;

  const bool sorted = (flags & MV_LIST_SORTED) != 0;
  char* p = text;
  while (*p != '\0') {
    const char* idText = p;
    while (*p != '\0' && *p != separator1 && *p != separator2) ++p;
    const char* dataText = nullptr;
    if (hasData) {
      if (*p == '\0' || *p != separator1) return MV_LIST_BAD_TEXT;  // id without its data
      *p++ = '\0';
      dataText = p;
      while (*p != '\0' && *p != separator2) ++p;
    } else if (*p != '\0' && *p != separator1) {
      return MV_LIST_BAD_TEXT;  // a pair separator in a list of ids
    }
    if (*p != '\0') *p++ = '\0';

    if (!ParseValue(idType, idText, id.get(), idSize)) return MV_LIST_BAD_TEXT;
    if (hasData && !ParseValue(dataType, dataText, data.get(), dataSize)) return MV_LIST_BAD_TEXT;
    st = sorted ? MV_ListAddTo(list, id.get(), data.get()) : MV_ListAddLast(list, id.get(), data.get());
    if (st != 0) return st;
  }
  return 0;
}
