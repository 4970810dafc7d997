// Profile reads: values, typed values, brace lists, sections and section
// lists. Every call loads the file, scans it from the top and forgets it.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/profile.h"
#include "profile_syntax.h"

namespace {

// Terminator included, so a typed read converts at most the first 214 characters of a value.
constexpr std::uint32_t kTypedBuffer = 215;  // value text of a typed read
constexpr std::size_t kListValueMax = 798;   // value text of a list read
constexpr std::size_t kEntryValueMax = 798;  // value of a section entry
constexpr std::uint32_t kEntryKeySize = 33;
// With its terminator a cut key takes 32 bytes, which fits the 33 of kEntryKeySize; likewise a
// value of 798 characters takes 799 of the 800 in kEntryValueSize. Raising a maximum means
// checking the size beside it.
constexpr std::size_t kEntryKeyMax = 31;
constexpr std::uint32_t kEntryValueSize = 800;
constexpr std::uint32_t kSectionNameSize = 32;  // 31 characters and a terminator

// Copies text into a caller buffer of `size` bytes, cut and terminated.
void CopyOut(char* buffer, std::uint32_t size, std::string_view text) {
  // The size test has to come first, because size - 1 would wrap for zero. With a size of 4,
  // "abcdef" is stored as "abc" and a terminator.
  if (buffer == nullptr || size == 0) return;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // memmove allows text and buffer to overlap, as when a caller passes its own buffer as the
  // default.
  std::memmove(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The value of `key`, uncut.
[[nodiscard]] MV_Status ReadKeyValue(const char* file, const char* section, const char* key, std::string& value) {
  // Only key is checked for null here; both callers have already dealt with a null file or
  // section. A null key is reported before the file is loaded, so it wins over a missing file.
  if (key == nullptr) return PROFILE_NO_KEY;
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;
  profile::LineReader reader(raw);
  if (!profile::FindSection(reader, section)) return PROFILE_NO_SECTION;
  profile::Line line;
  std::size_t after = 0;
  if (!profile::FindKey(reader, key, line, &after)) return PROFILE_NO_KEY;
  // after is the offset in the line where the value text begins. The view points into line.text,
  // so line has to stay alive and unchanged until ReadValue returns. The reader is passed along
  // too, and it stands just behind the key's line.
  return profile::ReadValue(std::string_view(line.text).substr(after), reader, value);
}

// Reads the value text as MV_GetProfileStr does into a typed read's buffer
// and converts it; the default is stored on any failure.
template <typename T, typename Convert>
[[nodiscard]] MV_Status TypedRead(const char* file, const char* section, const char* key, T* value, T defaultValue,
                                  Convert convert) {
  T result = defaultValue;
  MV_Status status = 0;
  // With both names null nothing is read: the default is stored and the status is 0. With just one
  // of them null, MV_GetProfileStr is still called, and its error comes back along with the
  // default.
  if (file != nullptr || section != nullptr) {
    char text[kTypedBuffer];
    // The text is cut to the buffer without an error, so a longer value is converted from its
    // first 214 characters. The empty default is never converted, as it is only used when the
    // status is not 0.
    status = MV_GetProfileStr(file, section, key, text, sizeof text, "");
    if (status == 0) {
      T converted{};
      status = convert(std::string_view(text), &converted);
      if (status == 0) result = converted;
    }
  }
  // Stored on success and failure alike, so the caller's variable is defined whatever the status.
  // A null value pointer turns the call into a mere check that the key exists and converts.
  if (value != nullptr) *value = result;
  return status;
}

[[nodiscard]] MV_Status ConvertU32(std::string_view text, std::uint32_t* out) {
  profile::Number n;
  MV_Status status = profile::ParseNumber(text, false, &n);
  if (status == 0) *out = profile::ToU32(n);
  return status;
}

[[nodiscard]] MV_Status ConvertS32(std::string_view text, std::int32_t* out) {
  profile::Number n;
  MV_Status status = profile::ParseNumber(text, true, &n);
  if (status == 0) *out = profile::ToS32(n);
  return status;
}

[[nodiscard]] MV_Status ConvertU16(std::string_view text, std::uint16_t* out) {
  profile::Number n;
  MV_Status status = profile::ParseNumber(text, false, &n);
  // Parsing and narrowing are separate steps: the number is parsed first, and ToU16 has a status
  // of its own for the step down to 16 bits. The 32-bit converters take their result without a
  // second status.
  return status != 0 ? status : profile::ToU16(n, out);
}

[[nodiscard]] MV_Status ConvertS16(std::string_view text, std::int16_t* out) {
  profile::Number n;
  MV_Status status = profile::ParseNumber(text, true, &n);
  return status != 0 ? status : profile::ToS16(n, out);
}

// How one list element becomes an id of the list.
struct ListKind {
  // Bytes in one id. It must match what convert writes, since ListRead allocates just this much
  // for it.
  std::uint32_t id_size;
  std::uint32_t extra_flags;
  MV_ListCompareFn compare;
  MV_Status (*convert)(std::string_view element, void* id);
};

// Reads the value, splits it into elements, converts each and collects the ids in a new list. The
// caller gets the list only when every element has been converted and added; otherwise *list stays
// null. On success the caller owns the list, which may be empty.
[[nodiscard]] MV_Status ListRead(const char* file, const char* section, const char* key, MV_ListHandle* list,
                                 std::uint32_t flags, const ListKind& kind) {
  // Checked first because without a list pointer there is nowhere to put a result. Past this point
  // *list is null until the very end, so callers can test it after any error.
  if (list == nullptr) return PROFILE_BAD_ELEMENT;
  *list = nullptr;
  if (file == nullptr) return PROFILE_NO_FILENAME;
  if (section == nullptr) return PROFILE_NO_SECTIONNAME;
  std::string value;
  MV_Status status = ReadKeyValue(file, section, key, value);
  if (status != 0) return status;
  // The cut comes before the parsing, so in a longer value it can fall in the middle of an element
  // or lose the end of the list, and ParseList sees only what is left.
  if (value.size() > kListValueMax) value.resize(kListValueMax);
  std::vector<std::string> elements;
  status = profile::ParseList(value, elements);
  if (status != 0) return status;

  MV_ListHandle built = nullptr;
  status = MV_ListCreate(&built, kind.id_size, 0, flags | kind.extra_flags, kind.compare, nullptr);
  if (status != 0) return status;
  std::vector<unsigned char> id(kind.id_size);
  for (const std::string& element : elements) {
    // One buffer serves all elements, so it is cleared each time. Otherwise "ab" after "wxyz"
    // would leave "abyz" in a text id, as ConvertText copies no terminator.
    std::fill(id.begin(), id.end(), 0);
    status = kind.convert(element, id.data());
    if (status == 0) {
      // A sorted list needs MV_ListAddTo to find the place of each id; without the flag the
      // elements keep the order they have in the file.
      status = (flags & MV_LIST_SORTED) != 0 ? MV_ListAddTo(built, id.data(), nullptr)
                                             : MV_ListAddLast(built, id.data(), nullptr);
    }
    if (status != 0) {
      (void)MV_ListDestroy(&built);  // the failure above is the one reported
      return status;
    }
  }
  *list = built;
  return 0;
}

// Adapts a typed converter to the untyped signature in ListKind. The value is built in a local and
// copied as bytes, so id needs no particular alignment, and a failed conversion leaves it
// untouched.
template <typename T, MV_Status (*Convert)(std::string_view, T*)>
[[nodiscard]] MV_Status ConvertInto(std::string_view element, void* id) {
  T v{};
  MV_Status status = Convert(element, &v);
  if (status == 0) std::memcpy(id, &v, sizeof v);
  return status;
}

// Does not check the length itself: an element longer than kElementMax would write past the id.
// The terminator comes from the zeros ListRead puts there beforehand.
[[nodiscard]] MV_Status ConvertText(std::string_view element, void* id) {
  std::memcpy(id, element.data(), element.size());  // the id holds kElementMax + 1 bytes
  return 0;
}

[[nodiscard]] MV_Status ConvertBool(std::string_view element, void* id) {
  int b = 0;
  MV_Status status = profile::ParseBool(element, &b);
  // Widened to the 4 bytes that the id of a boolean list holds.
  auto v = static_cast<std::uint32_t>(b);
  if (status == 0) std::memcpy(id, &v, sizeof v);
  return status;
}

// The name of a header as section lists show it: from after "[" up to the
// first blank, "]", CR or LF, cut to 31 characters.
std::string ListedName(std::string_view header) {
  // Drops the first character unseen, so it may only be given lines that IsHeader has accepted.
  // "[Disk one]" is listed as "Disk".
  std::string_view name = header.substr(1);
  name = name.substr(0, name.find_first_of(" \t]\r\n"));
  return std::string(name.substr(0, kSectionNameSize - 1));
}

// Digits only: a sign, a blank or an empty name makes it false.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

[[nodiscard]] MV_Status SectionNames(const char* file, MV_ListHandle* list, bool numeric_only) {
  if (list == nullptr) return PROFILE_BAD_ELEMENT;
  *list = nullptr;
  if (file == nullptr) return PROFILE_NO_FILENAME;
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;
  MV_ListHandle built = nullptr;
  status =
      MV_ListCreate(&built, kSectionNameSize, 0, MV_LIST_STRING_ID | MV_LIST_UNIQUE, MV_ListCompareStr, nullptr);
  if (status != 0) return status;
  profile::LineReader reader(raw);
  profile::Line line;
  while (reader.next(line)) {
    if (!profile::IsHeader(line.text)) continue;
    std::string name = ListedName(line.text);
    // Tested on the listed name, not on the whole header, so "[12 old]" counts as numeric because
    // it is listed as "12".
    if (numeric_only && !AllDigits(name)) continue;
    status = MV_ListAddTo(built, name.c_str(), nullptr);
    if (status != 0) {
      (void)MV_ListDestroy(&built);  // the failure above is the one reported
      // The list is unique, so a repeated name ends the whole call and the caller gets no list.
      // Names are compared after the cut, so two sections that differ only after the first blank,
      // or beyond 31 characters, clash as well.
      return status == MV_LIST_DUPLICATE ? PROFILE_SECTION_EXISTS : status;
    }
  }
  *list = built;
  return 0;
}

// Enumeration skips lines that cannot be entries: comments, lines without
// "=" and lines of at most one character.
bool IsEntryLine(std::string_view line) {
  if (line.size() <= 1 || line.find('=') == std::string_view::npos) return false;
  // The first character outside this set decides whether the line is a comment. "=" is in the set,
  // so "=/tmp" is passed over like a comment. A line such as "==" has no other character at all
  // and counts as an entry, with an empty key.
  std::size_t i = line.find_first_not_of(" \t=\r\n\b");
  return i == std::string_view::npos || (line[i] != '#' && line[i] != '/');
}

}  // namespace

[[nodiscard]] MV_Status MV_GetProfileStr(const char* file, const char* section, const char* key, char* buffer,
                                         std::uint32_t size, const char* defaultValue) {
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  MV_Status status = 0;
  if (file == nullptr || section == nullptr) {
    // The status names whichever argument is missing. If both are, it stays 0 and the call just
    // delivers the default.
    if (file != nullptr) status = PROFILE_NO_SECTIONNAME;
    else if (section != nullptr) status = PROFILE_NO_FILENAME;
    CopyOut(buffer, size, fallback);
    return status;
  }
  std::string value;
  status = ReadKeyValue(file, section, key, value);
  // A value that does not fit is cut and the status is still 0, so callers that care about the
  // full text must supply a large enough buffer. On failure the buffer holds the default instead.
  CopyOut(buffer, size, status == 0 ? std::string_view(value) : fallback);
  return status;
}

[[nodiscard]] MV_Status MV_GetProfileU16(const char* file, const char* section, const char* key,
                                         std::uint16_t* value, std::uint16_t defaultValue) {
  return TypedRead(file, section, key, value, defaultValue, ConvertU16);
}

[[nodiscard]] MV_Status MV_GetProfileU32(const char* file, const char* section, const char* key,
                                         std::uint32_t* value, std::uint32_t defaultValue) {
  return TypedRead(file, section, key, value, defaultValue, ConvertU32);
}

[[nodiscard]] MV_Status MV_GetProfileUInt(const char* file, const char* section, const char* key,
                                          unsigned int* value, unsigned int defaultValue) {
  static_assert(sizeof(unsigned int) == sizeof(std::uint32_t));
  // The lambda turns the pointer type into the one ConvertU32 takes, with no cast between
  // pointers. On failure it passes on a 0, which TypedRead ignores in favour of the default.
  return TypedRead(file, section, key, value, defaultValue, [](std::string_view text, unsigned int* out) {
    std::uint32_t v = 0;
    MV_Status status = ConvertU32(text, &v);
    *out = v;
    return status;
  });
}

[[nodiscard]] MV_Status MV_GetProfileS16(const char* file, const char* section, const char* key,
                                         std::int16_t* value, std::int16_t defaultValue) {
  return TypedRead(file, section, key, value, defaultValue, ConvertS16);
}

[[nodiscard]] MV_Status MV_GetProfileS32(const char* file, const char* section, const char* key,
                                         std::int32_t* value, std::int32_t defaultValue) {
  return TypedRead(file, section, key, value, defaultValue, ConvertS32);
}

[[nodiscard]] MV_Status MV_GetProfileInt(const char* file, const char* section, const char* key, int* value,
                                         int defaultValue) {
  static_assert(sizeof(int) == sizeof(std::int32_t));
  return TypedRead(file, section, key, value, defaultValue, [](std::string_view text, int* out) {
    std::int32_t v = 0;
    MV_Status status = ConvertS32(text, &v);
    *out = v;
    return status;
  });
}

[[nodiscard]] MV_Status MV_GetProfileBool(const char* file, const char* section, const char* key, int* value,
                                          int defaultValue) {
  // A missing key reads the default as "TRUE" or "FALSE", so the stored
  // default is always 0 or 1.
  return TypedRead(file, section, key, value, defaultValue != 0 ? 1 : 0, profile::ParseBool);
}

[[nodiscard]] MV_Status MV_GetProfileStrList(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags) {
  // One byte more than the longest element, so that the terminator ConvertText relies on always
  // has room.
  static const ListKind kind{profile::kElementMax + 1, MV_LIST_STRING_ID, MV_ListCompareStr, ConvertText};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileU32List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags) {
  static const ListKind kind{4, 0, MV_ListCompareBytes, ConvertInto<std::uint32_t, ConvertU32>};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileU16List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags) {
  static const ListKind kind{2, 0, MV_ListCompareBytes, ConvertInto<std::uint16_t, ConvertU16>};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileS16List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags) {
  // Signed lists get comparators of their own, because a comparison byte by byte would place -1,
  // stored as FF FF, after 1.
  static const ListKind kind{2, 0, MV_ListCompareS16, ConvertInto<std::int16_t, ConvertS16>};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileS32List(const char* file, const char* section, const char* key,
                                             MV_ListHandle* list, std::uint32_t flags) {
  static const ListKind kind{4, 0, MV_ListCompareS32, ConvertInto<std::int32_t, ConvertS32>};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileBoolList(const char* file, const char* section, const char* key,
                                              MV_ListHandle* list, std::uint32_t flags) {
  static const ListKind kind{4, 0, MV_ListCompareBytes, ConvertBool};
  return ListRead(file, section, key, list, flags, kind);
}

[[nodiscard]] MV_Status MV_GetProfileSections(const char* file, MV_ListHandle* list) {
  return SectionNames(file, list, false);
}

[[nodiscard]] MV_Status MV_GetProfileNumericSections(const char* file, MV_ListHandle* list) {
  return SectionNames(file, list, true);
}

[[nodiscard]] MV_Status MV_GetProfileSection(const char* file, const char* section, MV_ListHandle* list) {
  if (list == nullptr) return PROFILE_BAD_ELEMENT;
  *list = nullptr;
  if (file == nullptr) return PROFILE_NO_FILENAME;
  if (section == nullptr) return PROFILE_NO_SECTIONNAME;
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;
  profile::LineReader reader(raw);
  if (!profile::FindSection(reader, section)) return PROFILE_NO_SECTION;

  MV_ListHandle built = nullptr;
  status = MV_ListCreate(&built, kEntryKeySize, kEntryValueSize, MV_LIST_STRING_ID | MV_LIST_STRING_DATA,
                         MV_ListCompareStr, MV_ListCompareStr);
  if (status != 0) return status;
  // The list is created without MV_LIST_UNIQUE and keeps file order, so repeated keys are caught
  // with this set.
  std::set<std::string> keys;
  profile::Line line;
  std::string value;
  // Ends at the next header or the end of the file. The status is tested first, so no further line
  // is read once adding an entry has failed.
  while (status == 0 && reader.next(line) && !profile::IsHeader(line.text)) {
    std::string_view text = line.text;
    if (!IsEntryLine(text)) continue;
    // Neither search can come back empty-handed, since IsEntryLine has made sure of an "=". For "
    // Port = 80" the key is "Port" and the value text starts right after the "=".
    std::string_view key = text.substr(text.find_first_not_of(" \t"));
    key = key.substr(0, key.find_first_of(" \t="));
    std::string name(key.substr(0, kEntryKeyMax));
    status = profile::ReadValue(text.substr(text.find('=') + 1), reader, value);
    if (status != 0) break;
    // Compared after the cut to 31 characters, so two long keys with the same beginning are
    // duplicates; case matters. A duplicate fails the whole call instead of letting the first or
    // last value win.
    if (!keys.insert(name).second) {
      status = PROFILE_DUPLICATE_KEY;
      break;
    }
    if (value.size() > kEntryValueMax) value.resize(kEntryValueMax);
    status = MV_ListAddLast(built, name.c_str(), value.c_str());
  }
  if (status != 0) {
    (void)MV_ListDestroy(&built);  // the failure above is the one reported
    return status;
  }
  *list = built;
  return 0;
}

[[nodiscard]] MV_Status MV_ProfileSectionExists(const char* file, const char* section, int* exists) {
  // Preset, so that a null name or a file that cannot be loaded reads as "not there" even if the
  // caller overlooks the status.
  if (exists != nullptr) *exists = 0;
  if (file == nullptr) return PROFILE_NO_FILENAME;
  if (section == nullptr) return PROFILE_NO_SECTIONNAME;
  std::string raw;
  MV_Status status = profile::LoadFile(file, raw);
  if (status != 0) return status;
  profile::LineReader reader(raw);
  bool found = profile::FindSection(reader, section);
  // A missing section is an answer here, not an error: the status is 0 and *exists is 0.
  if (exists != nullptr) *exists = found ? 1 : 0;
  return 0;
}

void ProfileVersionGet(char* text) {
  // The caller's buffer needs at least 8 bytes: 7 characters and the terminator.
  if (text != nullptr) std::strcpy(text, "A.01.02");
}

bool IsProfileError(MV_Status status) { return status != PROFILE_NO_SECTION && status != PROFILE_NO_KEY; }
