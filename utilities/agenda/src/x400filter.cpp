// The X.400 filter of the user agenda programs: parsing it into an item
// record, writing a user's X.400 text, and the small helpers around it
// (digit words, the operator's sign-on value and its CRC).
#include <cctype>
#include <cstring>

#include "agenda/kalcpuex.h"
#include "agenda/status.h"
#include "base/crc16.h"
#include "base/log.h"
#include "client/format.h"

namespace {

// Turns a filter such as "S=Smith/G=Ann" into the X.400 fields of an item record, and a record
// back into such text. Parsing goes key by key and leaves each value to the field copy, which
// stops at the next unescaped slash. Fields the filter does not name are left alone, so a record
// that may hold old values has to be cleared first. The check value and CRC functions at the end
// pass straight through to the client and base libraries.
constexpr std::uint32_t kFormatSize = 256;

// toupper is defined only for unsigned char values and EOF, so a negative char must be cast first.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

std::uint32_t DecimalStringValue(const char* text) {
  // The value of each digit weighed by its place from the right, which is
  // the ordinary value for a word of digits.
  std::uint32_t value = 0;
  // For "207" the value goes 2, 20, 207. An empty text gives 0, and a number beyond 32 bits wraps
  // around.
  for (const char* p = text; *p != '\0'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  return value;
}

// Returns where the value ends, at the slash or the terminator and not past it. A backslash takes
// the next character literally: "a\/b/G=x" gives "a/b". A value too long is cut but still read to
// its end: with size 4, "Miller" is kept as "Mil". Size 0 only skips the value, and field may then
// be null.
const char* X400FieldCopy(char* field, const char* text, std::uint32_t fieldSize) {
  std::uint32_t kept = 0;
  const char* p = text;
  while (*p != '\0' && *p != '/') {
    if (*p == '\\') {
      ++p;
      // A lone backslash at the end is dropped; stopping here keeps the pointer from running past
      // the terminator.
      if (*p == '\0') break;
    }
    if (fieldSize != 0 && kept + 1 < fieldSize) field[kept++] = *p;
    ++p;
  }
  if (fieldSize != 0) field[kept] = '\0';
  return p;
}

void X400FieldsClear(KalItem* item) {
  std::memset(&item->x400Name, 0, sizeof item->x400Name);
  std::memset(&item->x400Address, 0, sizeof item->x400Address);
}

// Needs a writable filter, since the keys are put in upper case in place. When it fails, the
// fields read before the error stay filled. A key given twice keeps its last value.
MV_Status FillItemStruct(char* filter, KalItem* item) {
  char* p = filter;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    *p = Upper(*p);
    char* field = nullptr;
    std::uint32_t size = 0;
    switch (*p) {
      case 'S': field = item->x400Name.surname, size = sizeof item->x400Name.surname; break;
      case 'G': field = item->x400Name.givenName, size = sizeof item->x400Name.givenName; break;
      case 'X': field = item->x400Name.generation, size = sizeof item->x400Name.generation; break;
      case 'C': field = item->x400Address.country, size = sizeof item->x400Address.country; break;
      case 'A': field = item->x400Address.admd, size = sizeof item->x400Address.admd; break;
      case 'P': field = item->x400Address.prmd, size = sizeof item->x400Address.prmd; break;
      case 'I':
        if (p[1] == 'D' || p[1] == 'd') {
          p[1] = 'D';
          ++p;  // an item id: read over, the caller looks it up itself
        } else {
          field = item->x400Name.initials, size = sizeof item->x400Name.initials;
        }
        break;
      case 'O':
        if (p[1] == 'U' || p[1] == 'u') {
          p[1] = 'U';
          // The digit picks the unit: "OU2" goes to orgUnit[1]. A plain "OU" without a digit is
          // refused here too.
          if (p[2] < '1' || p[2] > '4') return CPU_FILTER_BAD_KEY;
          field = item->x400Address.orgUnit[p[2] - '1'], size = sizeof item->x400Address.orgUnit[0];
          // Leaves the pointer on the digit, the last character of the key, as the other cases do;
          // the step after the switch then passes it.
          p += 2;
        } else {
          field = item->x400Address.organisation, size = sizeof item->x400Address.organisation;
        }
        break;
      default: return CPU_FILTER_BAD_KEY;
    }
    ++p;
    while (*p == ' ') ++p;
    if (*p != '=') return CPU_FILTER_NO_EQUALS;
    ++p;
    // A null field means an item id, whose value is read over with size 0.
    const char* end = field != nullptr ? X400FieldCopy(field, p, size) : X400FieldCopy(nullptr, p, 0);
    p += end - p;
    // The slash is optional after the last value, so "S=Smith/" and "S=Smith" give the same
    // result.
    if (*p == '/') ++p;
  }
}

// The buffer must hold kFormatSize characters. The surname part is written first and the others
// are appended in table order.
MV_Status Kalcpu_FormatItem(BaseAccess* ba, char* buffer, const KalItem* item, bool full) {
  MV_Status st = ItemFormat(ba, buffer, kFormatSize, "S=%sn", item);
  if (st != 0) return MV_LogFailure(MASTER_LOG, st, "Kalcpu_FormatItem: ItemFormat");
  struct Part {
    const char* field;
    const char* format;
    bool address;
  };
  const KalX400Name& n = item->x400Name;
  const KalX400Address& a = item->x400Address;
  const Part parts[] = {{n.givenName, "/G=%gn", false},   {n.initials, "/I=%in", false},
                        {n.generation, "/X=%ge", false},  {a.orgUnit[0], "/OU1=%u1", true},
                        {a.orgUnit[1], "/OU2=%u2", true}, {a.orgUnit[2], "/OU3=%u3", true},
                        {a.orgUnit[3], "/OU4=%u4", true}, {a.organisation, "/O=%or", true},
                        {a.country, "/C=%co", true},      {a.admd, "/A=%d1", true},
                        {a.prmd, "/P=%d2", true}};
  for (const Part& part : parts) {
    // An empty field is skipped so that no key stands without a value, and address parts are
    // written only when full is set.
    if (part.field[0] == '\0' || (part.address && !full)) continue;
    st = ItemFormatCat(ba, buffer, kFormatSize, part.format, item);
    if (st != 0) return MV_LogFailure(MASTER_LOG, st, "Kalcpu_FormatItem: ItemFormatCat");
  }
  return 0;
}

std::uint32_t SysOpPasswordHash(const char* password) { return PassWordCheckValue(password); }

std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte) { return Crc16Step(crc, byte); }
std::uint16_t Crc16Compute(std::uint16_t start, const void* bytes, std::uint16_t count) {
  return Crc16Buffer(start, bytes, count);
}
// Takes a 32-bit count, where the function above can cover at most 65535 bytes.
std::uint16_t Crc16ComputeLong(std::uint16_t start, const void* bytes, std::uint32_t count) {
  return Crc16BufferLong(start, bytes, count);
}
std::uint32_t Crc16ComputePair(std::uint32_t start, const void* bytes, std::uint32_t count) {
  return Crc16BufferPair(start, bytes, count);
}
