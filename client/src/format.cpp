// Item format expansion: one expansion loop, one width syntax and one
// padding for the four record kinds, and one table of every code.

#include "client/format.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "client/attendsel.h"
#include "client/events.h"
#include "client/ids.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/status.h"
#include "client/synchkeys.h"

namespace {

// Turns a format with percent codes into text drawn from an item, event, instance or attendance.
// Expand copies plain characters and hands each "%" to Expansion::OneCode, which reads width and
// letters and looks them up in kCodes; Run then writes the value through the Out that one Expand
// call shares and that counts the room left. Codes naming another record load it and call Expand
// one level deeper with their own format, so an inner failure ends the outer expansion too. Apart
// from that, ConvertKeys rewrites long item keys into two-letter codes, walking the format once to
// count and once to write.
enum class Rec : std::uint8_t { kItem, kEvent, kInstance, kAttend };

// What a code produces.
enum class Op : std::uint8_t {
  kNumber,     // an unsigned field of the record (2 or 4 bytes)
  kText,       // a text field of the record
  kIsMark,     // "(R)", "(F)" or nothing
  kWhere,      // "remote", "local" or "foreign"
  kNames,      // the name composite
  kUnits,      // the unit composite
  kOrg,        // the organisation composite
  kNameUnits,  // name, suffix and units
  kX400,       // the full X.400 name
  kResource,   // resource name and suffix
  kKeyFirst,   // the halves of the item's synchronisation key
  kKeySecond,
  kNestedItem,  // an item id of the record, through a nested item format
  kComment,     // the instance's comment
  kEventOf,     // the instance's event, through a nested event format
  kAttendees,   // the instance's attendees, through nested attendance formats
  kYesNo,       // a flag byte of the attendance
  kReply,       // the attendance's reply state
};

// One table row ties two letters of a record kind to an operation. Run reads at and size according
// to op: kNumber and kText use both, kYesNo takes at as an index into attendeeFlags, kNestedItem
// uses at alone, and the remaining operations ignore them.
struct Code {
  Rec rec;
  char letters[3];
  // Zero means that "*" adds no padding. The composites use their longest possible length, for
  // example NA: 40 + 16 + 5 + 3 characters and three commas make 67.
  std::int16_t star;  // the width "*" stands for
  Op op;
  std::uint16_t at;    // the field's offset in the record (or the flag byte's index)
  std::uint16_t size;  // the field's size in bytes
};

// Offsets and sizes are kept in 16 bits to match Code. The cast drops higher bits without an
// error, so a field used in the table must start below 65536.
constexpr std::uint16_t U16(std::size_t v) { return static_cast<std::uint16_t>(v); }

// The item's descriptive texts lie one after the other in its text block.
constexpr std::size_t kTexts = offsetof(KalItem, texts);
// Each start is the one before plus that field's size with its NUL: the phone begins 129 + 11 =
// 140 bytes into the block. The same sizes stand again in the size column of kCodes, so a changed
// length has to be changed in both places.
constexpr std::size_t kAddress = kTexts, kEmployee = kAddress + 129, kPhone = kEmployee + 11, kFax = kPhone + 21,
                      kExtension = kFax + 21, kJobTitle = kExtension + 6, kResourceName = kJobTitle + 33,
                      kResourceNumber = kResourceName + 33, kCapacity = kResourceNumber + 11;
// The assertion compares the sum of the nine sizes (286) with the real block, so a field added or
// resized in the record stops the build. It can't notice two fields that swapped places.
static_assert(kCapacity + 21 == kTexts + sizeof(KalItem::texts), "the item's text block");

// Expands to two initialisers, offset then size, which must stay in the order of Code::at and
// Code::size.
#define KAL_FIELD(T, m) U16(offsetof(T, m)), U16(sizeof(T::m))
constexpr std::size_t kName = offsetof(KalItem, x400Name), kAddr = offsetof(KalItem, x400Address);
constexpr std::size_t kUnit = kAddr + offsetof(KalX400Address, orgUnit);
// The units form an array, so unit n starts (n - 1) * kUnitSize behind kUnit; the rows u1 to u4
// and Units() both depend on this step.
constexpr std::uint16_t kUnitSize = sizeof(KalX400Address::orgUnit[0]);
constexpr std::size_t kAttendee = offsetof(KalEventAttend, xAttendeeId);
// The event id sits inside the instance id, which sits inside the attendee id, so the offsets of
// all three levels are added up.
constexpr std::size_t kAttendEvent =
    kAttendee + offsetof(KalXAttendeeId, instance) + offsetof(KalXInstanceId, event);
constexpr std::size_t kInstEvent = offsetof(KalInstance, xInstanceId) + offsetof(KalXInstanceId, event);

// Every code of the four expanders.
constexpr Code kCodes[] = {
    // Items.
    {Rec::kItem, "id", 5, Op::kNumber, U16(offsetof(KalItem, xItemId) + offsetof(KalXItemId, itemId)), 2},
    {Rec::kItem, "no", 5, Op::kNumber, U16(offsetof(KalItem, xItemId) + offsetof(KalXItemId, nodeId)), 2},
    {Rec::kItem, "sn", 40, Op::kText, U16(kName + offsetof(KalX400Name, surname)), 41},
    {Rec::kItem, "gn", 16, Op::kText, U16(kName + offsetof(KalX400Name, givenName)), 17},
    {Rec::kItem, "in", 5, Op::kText, U16(kName + offsetof(KalX400Name, initials)), 6},
    {Rec::kItem, "ge", 3, Op::kText, U16(kName + offsetof(KalX400Name, generation)), 4},
    {Rec::kItem, "u1", 32, Op::kText, U16(kUnit), kUnitSize},
    {Rec::kItem, "u2", 32, Op::kText, U16(kUnit + kUnitSize), kUnitSize},
    {Rec::kItem, "u3", 32, Op::kText, U16(kUnit + 2 * kUnitSize), kUnitSize},
    {Rec::kItem, "u4", 32, Op::kText, U16(kUnit + 3 * kUnitSize), kUnitSize},
    {Rec::kItem, "or", 64, Op::kText, U16(kAddr + offsetof(KalX400Address, organisation)), 65},
    {Rec::kItem, "co", 3, Op::kText, U16(kAddr + offsetof(KalX400Address, country)), 4},
    {Rec::kItem, "d1", 16, Op::kText, U16(kAddr + offsetof(KalX400Address, admd)), 17},
    {Rec::kItem, "d2", 16, Op::kText, U16(kAddr + offsetof(KalX400Address, prmd)), 17},
    {Rec::kItem, "ad", 128, Op::kText, U16(kAddress), 129},
    {Rec::kItem, "en", 10, Op::kText, U16(kEmployee), 11},
    {Rec::kItem, "ph", 20, Op::kText, U16(kPhone), 21},
    {Rec::kItem, "fa", 20, Op::kText, U16(kFax), 21},
    {Rec::kItem, "ex", 5, Op::kText, U16(kExtension), 6},
    {Rec::kItem, "jt", 32, Op::kText, U16(kJobTitle), 33},
    {Rec::kItem, "re", 32, Op::kText, U16(kResourceName), 33},
    {Rec::kItem, "rn", 10, Op::kText, U16(kResourceNumber), 11},
    {Rec::kItem, "ca", 20, Op::kText, U16(kCapacity), 21},
    {Rec::kItem, "is", 0, Op::kIsMark, 0, 0},
    {Rec::kItem, "rl", 7, Op::kWhere, 0, 0},
    {Rec::kItem, "NA", 67, Op::kNames, 0, 0},
    {Rec::kItem, "OU", 131, Op::kUnits, 0, 0},
    {Rec::kItem, "OR", 102, Op::kOrg, 0, 0},
    {Rec::kItem, "NO", 203, Op::kNameUnits, 0, 0},
    {Rec::kItem, "X4", 306, Op::kX400, 0, 0},
    {Rec::kItem, "RE", 0, Op::kResource, 0, 0},
    {Rec::kItem, "SN", 16, Op::kKeyFirst, 0, 0},
    {Rec::kItem, "SM", 16, Op::kKeySecond, 0, 0},
    // Events.
    {Rec::kEvent, "ei", 10, Op::kNumber, U16(offsetof(KalEvent, xEventId) + offsetof(KalXId, id)), 4},
    {Rec::kEvent, "no", 5, Op::kNumber, U16(offsetof(KalEvent, xEventId) + offsetof(KalXId, nodeId)), 2},
    {Rec::kEvent, "ct", 10, Op::kNumber, KAL_FIELD(KalEvent, created)},
    {Rec::kEvent, "tw", 10, Op::kNumber, KAL_FIELD(KalEvent, modified)},
    {Rec::kEvent, "il", 5, Op::kNumber, KAL_FIELD(KalEvent, s52)},
    {Rec::kEvent, "it", 64, Op::kText, KAL_FIELD(KalEvent, title)},
    {Rec::kEvent, "OW", 0, Op::kNestedItem, KAL_FIELD(KalEvent, owner)},
    {Rec::kEvent, "CR", 0, Op::kNestedItem, KAL_FIELD(KalEvent, creator)},
    {Rec::kEvent, "LW", 0, Op::kNestedItem, KAL_FIELD(KalEvent, modifier)},
    // Instances.
    {Rec::kInstance, "ei", 10, Op::kNumber, U16(kInstEvent + offsetof(KalXId, id)), 4},
    {Rec::kInstance, "no", 0, Op::kNumber, U16(kInstEvent + offsetof(KalXId, nodeId)), 2},
    {Rec::kInstance, "ii", 5, Op::kNumber,
     U16(offsetof(KalInstance, xInstanceId) + offsetof(KalXInstanceId, instanceId)), 2},
    {Rec::kInstance, "st", 10, Op::kNumber, KAL_FIELD(KalInstance, start)},
    {Rec::kInstance, "du", 10, Op::kNumber, KAL_FIELD(KalInstance, duration)},
    {Rec::kInstance, "ac", 10, Op::kNumber, KAL_FIELD(KalInstance, attendeeCount)},
    {Rec::kInstance, "lo", 32, Op::kText, KAL_FIELD(KalInstance, text36)},
    {Rec::kInstance, "it", 64, Op::kText, KAL_FIELD(KalInstance, text69)},
    {Rec::kInstance, "co", 0, Op::kComment, 0, 0},
    {Rec::kInstance, "EV", 0, Op::kEventOf, 0, 0},
    {Rec::kInstance, "AT", 0, Op::kAttendees, 0, 0},
    // Attendances.
    {Rec::kAttend, "ei", 10, Op::kNumber, U16(kAttendEvent + offsetof(KalXId, id)), 4},
    {Rec::kAttend, "no", 5, Op::kNumber, U16(kAttendEvent + offsetof(KalXId, nodeId)), 2},
    {Rec::kAttend, "ii", 5, Op::kNumber,
     U16(kAttendee + offsetof(KalXAttendeeId, instance) + offsetof(KalXInstanceId, instanceId)), 2},
    {Rec::kAttend, "ai", 5, Op::kNumber,
     U16(kAttendee + offsetof(KalXAttendeeId, item) + offsetof(KalXItemId, itemId)), 2},
    {Rec::kAttend, "st", 10, Op::kNumber, KAL_FIELD(KalEventAttend, start)},
    {Rec::kAttend, "du", 5, Op::kNumber, KAL_FIELD(KalEventAttend, duration)},
    {Rec::kAttend, "AT", 0, Op::kNestedItem, U16(kAttendee + offsetof(KalXAttendeeId, item)), 4},
    {Rec::kAttend, "ER", 0, Op::kNestedItem, U16(offsetof(KalEventAttend, pair24)), 4},
    {Rec::kAttend, "BR", 0, Op::kNestedItem, U16(offsetof(KalEventAttend, pair24) + sizeof(KalXItemId)), 4},
    {Rec::kAttend, "bo", 3, Op::kYesNo, 0, 1},
    {Rec::kAttend, "ar", 3, Op::kYesNo, 1, 1},
    {Rec::kAttend, "co", 3, Op::kYesNo, 2, 1},
    {Rec::kAttend, "at", 3, Op::kYesNo, 3, 1},
    {Rec::kAttend, "er", 3, Op::kYesNo, 4, 1},
    {Rec::kAttend, "ot", 3, Op::kYesNo, 5, 1},
    {Rec::kAttend, "ac", 3, Op::kYesNo, 6, 1},
    {Rec::kAttend, "cr", 5, Op::kReply, 0, 0},
};
#undef KAL_FIELD

// A code is the product of its two letters taken as signed bytes, so that
// both orders of the letters name it.
constexpr int Product(char a, char b) { return static_cast<signed char>(a) * static_cast<signed char>(b); }

// Compares products and not letters, because Find sees nothing else. A new item code "b2" would be
// refused although no row has those letters: 98 * 50 = 4900 is also the product of "d1", 100 * 49.
// Equal products in different record kinds are fine, since Find checks the kind first.
constexpr bool ProductsUnique() {
  for (const Code& a : kCodes)
    for (const Code& b : kCodes)
      if (&a != &b && a.rec == b.rec && Product(a.letters[0], a.letters[1]) == Product(b.letters[0], b.letters[1]))
        return false;
  return true;
}
static_assert(ProductsUnique(), "two codes of one record kind would be the same code");

// Returns null when the record kind has no such code, even if another kind has it. Upper and lower
// case give different products, so "no" (110 * 111) and "NO" (78 * 79) stay separate codes.
const Code* Find(Rec rec, int product) {
  for (const Code& c : kCodes)
    if (c.rec == rec && Product(c.letters[0], c.letters[1]) == product) return &c;
  return nullptr;
}

// The flag bytes of the reply state.
constexpr std::size_t kReplied = 2, kAccepted = 3, kSeen = 5;
// A group keeps at most this many characters.
constexpr std::size_t kGroupMax = 79;
// The attendee page is asked for in steps of this many.
constexpr std::uint32_t kAttendPageStep = 50;
// Upper limit for the page growth in Attendees: steps of 50 end at 65500, since 65550 would exceed
// it.
constexpr std::uint32_t kAttendPageMax = 0xFFFF;
// Formats nest by record kind (instance, then event or attendance, then
// item); a deeper nesting cannot come from the tables and is refused.
constexpr int kMaxDepth = 3;

// The length is bounded by the field size, so a field filled to its last byte without a NUL is
// still read correctly. The view points into the record and holds only as long as the record does.
std::string_view FieldText(const void* rec, std::uint16_t at, std::uint16_t size) {
  const char* p = static_cast<const char*>(rec) + at;
  return {p, ::strnlen(p, size)};
}

// Every size other than 2 reads four bytes, so a kNumber row must name a field of 2 or 4 bytes.
// Copying the bytes avoids any demand on the alignment of the computed address.
std::uint32_t FieldNumber(const void* rec, std::uint16_t at, std::uint16_t size) {
  const auto* p = static_cast<const std::uint8_t*>(rec) + at;
  if (size == 2) {
    std::uint16_t v = 0;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The output of one expansion: its budget of characters still free is set
// to the room left before the terminating NUL; a write with no room left
// writes nothing and marks the expansion as not fitting.
class Out {
 public:
  Out(char* start, std::uint32_t room) : start_(start), budget_(room) {}
  // Exactly filling the buffer is no failure: with a size of 4 the budget is 3, "abc" fits, and
  // only a fourth character sets full_. Once set, full_ is not cleared again.
  void Put(char c) {
    if (budget_ == 0) {
      full_ = true;
      return;
    }
    start_[pos_++] = c;
    --budget_;
  }
  // A text from the engine: its line breaks become blanks.
  void Text(std::string_view t, bool fromEngine) {
    for (char c : t) {
      if (full_) return;
      Put(fromEngine && (c == '\n' || c == '\r') ? ' ' : c);
    }
  }
  // A positive width puts the blanks in front, a negative one behind: "7" becomes "  7" with 3 and
  // "7  " with -3. At most one of the two loops runs. A text longer than the width is written
  // whole, so the width is a minimum and cuts nothing.
  void Padded(std::string_view t, int width, bool fromEngine) {
    const long len = static_cast<long>(t.size());
    for (long i = len; i < width && !full_; ++i) Put(' ');
    Text(t, fromEngine);
    for (long i = len; i < -static_cast<long>(width) && !full_; ++i) Put(' ');
  }
  // Here, Budget and Advance let Comment have its text written straight into the output. Advance
  // checks nothing, so the caller must make sure that n is at most Budget(), or the unsigned
  // budget would wrap around.
  char* Here() { return start_ + pos_; }
  std::uint32_t Budget() const { return budget_; }
  void Advance(std::uint32_t n) {
    pos_ += n;
    budget_ -= n;
  }
  bool Full() const { return full_; }
  // The budget leaves one byte for this NUL, so pos_ is inside the buffer even when it is full. A
  // failed expansion ends as an empty string rather than a partial one; in the appending forms
  // start_ lies behind the old text, which therefore survives.
  void End(bool failed) { start_[failed ? 0 : pos_] = '\0'; }

 private:
  char* start_;
  std::uint32_t pos_ = 0;
  std::uint32_t budget_;
  bool full_ = false;
};

// A composite is made in a work area of its own budget; what goes beyond
// it is cut.
class Composite {
 public:
  explicit Composite(std::size_t cap) : cap_(cap) {}
  Composite& operator<<(std::string_view t) {
    // The inner min keeps the subtraction from going below zero. With a cap of 67 and 60
    // characters present, 7 more are taken and the rest is dropped, without marking the output as
    // full.
    text_.append(t.substr(0, cap_ - std::min(cap_, text_.size())));
    return *this;
  }
  std::string_view Text() const { return text_; }

 private:
  std::size_t cap_;
  std::string text_;
};

MV_Status Expand(BaseAccess* ba, Rec rec, const void* record, char* buffer, std::uint32_t size, const char* format,
                 int depth);

// A group after a code: its text (at most kGroupMax characters kept) and
// whether there was one; the format position moves past it.
bool Group(const char*& p, std::string* text) {
  // Without a group neither p nor text changes, so the caller can fall back to its default format.
  if (*p != '{') return false;
  ++p;
  int open = 1;
  text->clear();
  for (; *p != '\0'; ++p) {
    // Inner braces are counted and kept, so a nested format can carry groups of its own: "{a{b}c}"
    // yields "a{b}c". A backslash has no meaning here, and an escaped brace still counts as a
    // brace.
    if (*p == '{') ++open;
    if (*p == '}' && --open == 0) {
      ++p;
      return true;
    }
    // Characters past the limit are dropped, but the loop goes on to the closing brace, so the
    // outer format continues behind the whole group.
    if (text->size() < kGroupMax) text->push_back(*p);
  }
  return true;  // a group the format ends inside runs to the format's end
}

struct Expansion {
  BaseAccess* ba;
  Rec rec;
  const void* record;
  int depth;
  Out& out;

  // The item suffix " (R)", "" or " (F)" and the two marks, from the item's node.
  enum class Where { kRemote, kLocal, kForeign };
  // Foreign wins over remote, and the remote question is asked only with a session at hand. Both
  // statuses are ignored; as the flags start at zero, an item for which neither gets set counts as
  // local.
  Where Place(const KalItem& item) const {
    std::uint8_t foreign = 0, remote = 0;
    (void)ItemIdxIsForeign(ba, &item.xItemId, &foreign);
    if (foreign != 0) return Where::kForeign;
    if (ba != nullptr) (void)ItemIdxIsRemote(ba, &item.xItemId, &remote);
    return remote != 0 ? Where::kRemote : Where::kLocal;
  }
  std::string_view Suffix(const KalItem& item) const {
    switch (Place(item)) {
      case Where::kRemote: return " (R)";
      case Where::kLocal: return "";
      case Where::kForeign: break;
    }
    return " (F)";
  }

  // Commas are set by position, so a missing middle part leaves its comma behind. Surname "Lee"
  // with given name "Ann" gives "Lee,Ann", while "Lee" with only the generation "Jr" gives
  // "Lee,,,Jr". The cap of 67 fits the longest name the table widths allow.
  static std::string Names(const KalItem& i) {
    const KalX400Name& n = i.x400Name;
    const auto set = [](const char* t) { return t[0] != '\0'; };
    const auto text = [](const char* t, std::size_t size) { return std::string_view(t, ::strnlen(t, size)); };
    Composite c(67);
    c << text(n.surname, sizeof n.surname);
    if (set(n.givenName) || set(n.generation) || set(n.initials)) c << ",";
    if (set(n.givenName)) c << text(n.givenName, sizeof n.givenName);
    if (set(n.generation) || set(n.initials)) c << ",";
    if (set(n.initials)) c << text(n.initials, sizeof n.initials);
    if (set(n.generation)) c << "," << text(n.generation, sizeof n.generation);
    return std::string(c.Text());
  }
  static std::string Units(const KalItem& i) {
    Composite c(131);
    // Stops at the first empty unit, so with units 1 and 3 filled and 2 empty just unit 1 appears.
    // Four units of 32 characters and three commas make the cap of 131.
    for (int u = 0; u < 4 && i.x400Address.orgUnit[u][0] != '\0'; ++u) {
      if (u > 0) c << ",";
      c << std::string_view(i.x400Address.orgUnit[u], ::strnlen(i.x400Address.orgUnit[u], kUnitSize));
    }
    return std::string(c.Text());
  }
  // A slash is written whenever a later part exists, which keeps the parts in their places:
  // organisation "Org" with country "DE" gives "Org/DE", and with only a prmd "P" it gives
  // "Org///P". The cap is 64 + 3 + 16 + 16 characters plus three slashes, 102.
  static std::string Org(const KalItem& i) {
    const KalX400Address& a = i.x400Address;
    const auto text = [](const char* t, std::size_t size) { return std::string_view(t, ::strnlen(t, size)); };
    Composite c(102);
    c << text(a.organisation, sizeof a.organisation);
    if (a.country[0] != '\0' || a.admd[0] != '\0' || a.prmd[0] != '\0') c << "/";
    c << text(a.country, sizeof a.country);
    if (a.admd[0] != '\0' || a.prmd[0] != '\0') c << "/";
    c << text(a.admd, sizeof a.admd);
    if (a.prmd[0] != '\0') c << "/" << text(a.prmd, sizeof a.prmd);
    return std::string(c.Text());
  }

  // A nested expansion into a work buffer that holds what still fits here,
  // written padded.
  template <class Fill>
  MV_Status Nested(int width, Fill fill) {
    // The inner expansion reserves a byte for its own NUL, hence the added one: its text can fill
    // just the room left here. Padding comes on top when the text is written, so a wide field may
    // still overrun the budget and mark out as full.
    const std::uint32_t size = out.Budget() + 1;
    std::unique_ptr<char[]> work(new (std::nothrow) char[size]);
    if (!work) return KAL_WORK_BUFFER;
    work[0] = '\0';
    if (MV_Status st = fill(work.get(), size)) return st;
    // Line breaks are left alone at this point: the inner expansion has already turned those from
    // record texts into blanks, and the ones that remain come from "\n" escapes in the format.
    out.Padded(std::string_view(work.get(), ::strnlen(work.get(), size)), width, false);
    return 0;
  }

  // Looks the item up by id and expands it one level deeper. A failed lookup is returned as it is
  // and ends the whole outer expansion; there is no placeholder text.
  MV_Status NestedItem(const XItemId& id, const std::string& format, int width) {
    KalItem item{};
    if (MV_Status st = ItemGetById(ba, &id, &item)) return st;
    return Nested(width, [&](char* work, std::uint32_t size) {
      return Expand(ba, Rec::kItem, &item, work, size, format.c_str(), depth + 1);
    });
  }

  // Has the comment written directly behind the text so far, without a work buffer, and then
  // adjusts the position. Width and sign of the code have no effect here.
  MV_Status Comment() {
    const auto& inst = *static_cast<const KalInstance*>(record);
    std::uint32_t length = 0;
    // The terminator's place after the budget takes the comment's NUL.
    const MV_Status st = EvInstCommentGet(ba, 0, &inst.xInstanceId, out.Here(), out.Budget() + 1, &length);
    // An instance without a comment is normal and adds nothing.
    if (st == CAL_NO_STREAM) return 0;
    if (st != 0) return st;
    const std::uint32_t got = std::min(length, out.Budget() + 1);
    const std::size_t n = ::strnlen(out.Here(), got);
    // One byte more than the budget was offered, so n can exceed the budget only if no NUL was
    // found in those bytes. With a budget of 10, a count of 11 means that the comment didn't fit.
    if (n > out.Budget()) return KAL_BUFFER_TOO_SMALL;
    for (std::size_t i = 0; i < n; ++i)
      if (out.Here()[i] == '\n' || out.Here()[i] == '\r') out.Here()[i] = ' ';
    out.Advance(static_cast<std::uint32_t>(n));
    return 0;
  }

  // Loads the event that the instance belongs to and expands it like a nested item, with the same
  // handling of room, width and failures.
  MV_Status EventOf(const std::string& format, int width) {
    const auto& inst = *static_cast<const KalInstance*>(record);
    KalEvent event{};
    if (MV_Status st = EventGetById(ba, &inst.xInstanceId.event, &event, nullptr, nullptr)) return st;
    return Nested(width, [&](char* work, std::uint32_t size) {
      return Expand(ba, Rec::kEvent, &event, work, size, format.c_str(), depth + 1);
    });
  }

  // Puts the instance into a list, selects its attendances into a set, reads the set into a second
  // list and expands each entry. Selection, lists and work buffer belong to this call, so a
  // failure after the buffer's allocation sets st and runs on to the cleanup instead of returning
  // early. The width applies to each attendee and to each separator, not to the joined text.
  MV_Status Attendees(const std::string& format, const std::string& separator, int width) {
    const auto& inst = *static_cast<const KalInstance*>(record);
    // The work buffer is reused for each attendee and sized by the room at the start, so a single
    // attendee longer than that fails in its own expansion.
    const std::uint32_t size = out.Budget() + 1;
    std::unique_ptr<char[]> work(new (std::nothrow) char[size]);
    if (!work) return KAL_WORK_BUFFER;
    MV_ListHandle instances = nullptr, attendances = nullptr;
    std::uint32_t set = 0;
    bool selected = false;
    MV_Status st = EventInstanceListCreate(&instances);
    if (st == 0) st = MV_ListAddTo(instances, &inst.xInstanceId, &inst);
    if (st == 0) {
      std::uint32_t count = 0;
      st = AttendSelectForEvInst(ba, 0, instances, 0, 0, &set, &count);
      // Remembers that a set exists, because it must be deleted below even when reading or
      // formatting fails.
      selected = st == 0;
    }
    std::uint8_t end = 0;
    // Asks again with 50 more whenever the page is reported as too small: 50, 100, 150 and so on.
    // Any other status ends the loop, and at the limit the "too small" status remains in st as the
    // result.
    for (std::uint32_t page = kAttendPageStep; st == 0; page += kAttendPageStep) {
      st = AttendEnum(ba, KAL_ENUM_FIRST, 0, set, page, nullptr, nullptr, &attendances, &end);
      if (st != CAL_RD_PAGE_TOO_SMALL || page + kAttendPageStep > kAttendPageMax) break;
      st = 0;
    }
    if (st == 0) {
      KalEventAttend a{};
      XAttendeeId id{};
      bool first = true;
      // The list's status is kept apart from st, since reaching the end of the list is the normal
      // way out and must not count as a failure.
      MV_Status g = MV_ListGetFirst(attendances, &id, &a);
      for (; g == 0 && st == 0; g = MV_ListGetNext(attendances, &id, &a)) {
        if (!first) out.Padded(separator, width, false);
        first = false;
        work[0] = '\0';
        st = Expand(ba, Rec::kAttend, &a, work.get(), size, format.c_str(), depth + 1);
        if (st == 0) out.Padded(std::string_view(work.get(), ::strnlen(work.get(), size)), width, false);
      }
      if (st == 0 && g != MV_LIST_END) st = g;
    }
    if (selected) {
      // A failed deletion is reported only if nothing failed before it, so the first cause isn't
      // hidden.
      const MV_Status d = SetDeleteById(ba, 0, set);
      if (st == 0) st = d;
    }
    if (attendances != nullptr) (void)MV_ListDestroy(&attendances);
    if (instances != nullptr) (void)MV_ListDestroy(&instances);
    return st;
  }

  // An item without a synchronisation key produces nothing at all, not even padding, so columns
  // behind it move up. A key that can't be split fails the expansion.
  MV_Status KeyHalf(const KalItem& item, bool first, int width) {
    KalSynchKey key{};
    const MV_Status st = SyncKeyForxItemIdGet(ba, 0, &item.xItemId, &key);
    if (st == CAL_SYNCHKEY_NONE) return 0;
    if (st != 0) return st;
    char a[KAL_SYNCHKEY_HALF_SIZE] = {}, b[KAL_SYNCHKEY_HALF_SIZE] = {};
    if (SynchKeySplit(&key, a, b) != 0) return KAL_SYNCHKEY_BAD;
    out.Padded(first ? a : b, width, true);
    return 0;
  }

  MV_Status Run(const Code& c, int width, const char*& p) {
    std::string g1, g2;
    switch (c.op) {
      case Op::kNumber: out.Padded(std::to_string(FieldNumber(record, c.at, c.size)), width, false); return 0;
      case Op::kText: out.Padded(FieldText(record, c.at, c.size), width, true); return 0;
      case Op::kYesNo: {
        const bool on = static_cast<const KalEventAttend*>(record)->attendeeFlags[c.at] != 0;
        // The first group replaces "yes", the second "no", and the second is looked for only
        // behind the first. "%bo{busy}" therefore prints "busy" or "no", and "%bo{busy}{free}"
        // replaces both words.
        const bool hasYes = Group(p, &g1);
        const bool hasNo = hasYes && Group(p, &g2);
        out.Padded(on ? (hasYes ? g1 : "yes") : (hasNo ? g2 : "no"), width, false);
        return 0;
      }
      case Op::kReply: {
        const auto& a = *static_cast<const KalEventAttend*>(record);
        std::string t = "[??]";
        if (a.attendeeFlags[kReplied] != 0)
          t = std::string("[.") + (a.attendeeFlags[kAccepted] != 0 ? "+" : "-") +
              (a.attendeeFlags[kSeen] != 0 ? "]" : "O]");
        out.Padded(t, width, false);
        return 0;
      }
      case Op::kNestedItem: {
        XItemId id{};
        // Copies the id out of the record because the row knows it only by offset. The row's size
        // isn't used; sizeof id decides how much is read.
        std::memcpy(&id, static_cast<const char*>(record) + c.at, sizeof id);
        // An empty group counts as a format here and yields only padding; "%NA" is used when there
        // is no group.
        return NestedItem(id, Group(p, &g1) ? g1 : "%NA", width);
      }
      case Op::kComment: return Comment();
      // Unlike for nested items, an empty group also falls back to the default. "%ti" finds the
      // title row "it", as the order of the letters doesn't matter.
      case Op::kEventOf: return EventOf(Group(p, &g1) && !g1.empty() ? g1 : "%ti", width);
      case Op::kAttendees: {
        const bool hasFormat = Group(p, &g1);
        const bool hasSeparator = hasFormat && Group(p, &g2);
        // The default shows the reply state, padded to 5, and then the attendee's name. "rc" finds
        // the attendance row "cr", and "AT" there expands the item with its own default "%NA".
        return Attendees(hasFormat ? g1 : "[%*rc] %AT", hasSeparator ? g2 : "/", width);
      }
      default: break;
    }
    // The operations handled above work for other record kinds or by offset. Those below belong to
    // item rows only, which is what makes this cast valid; a new operation for another kind has to
    // be placed in the first switch.
    const auto& item = *static_cast<const KalItem*>(record);
    switch (c.op) {
      case Op::kIsMark: {
        const Where w = Place(item);
        out.Padded(w == Where::kRemote ? "(R)" : w == Where::kForeign ? "(F)" : "", width, false);
        return 0;
      }
      case Op::kWhere: {
        const Where w = Place(item);
        out.Padded(w == Where::kRemote ? "remote" : w == Where::kLocal ? "local" : "foreign", width, false);
        return 0;
      }
      case Op::kNames: out.Padded(Names(item), width, true); return 0;
      case Op::kUnits: out.Padded(Units(item), width, true); return 0;
      case Op::kOrg: out.Padded(Org(item), width, true); return 0;
      case Op::kNameUnits: {
        // The cap is the sum of the parts: 67 for the name, 4 for the suffix, a slash and 131 for
        // the units make 203.
        Composite c2(203);
        c2 << Names(item) << Suffix(item);
        if (item.x400Address.orgUnit[0][0] != '\0') c2 << "/" << Units(item);
        out.Padded(c2.Text(), width, true);
        return 0;
      }
      case Op::kX400: {
        const KalX400Address& a = item.x400Address;
        const bool addressed = a.country[0] != '\0' || a.admd[0] != '\0' || a.prmd[0] != '\0' ||
                               a.organisation[0] != '\0';
        Composite c2(306);
        c2 << Names(item) << Suffix(item);
        // The units' slash is written even without units if an address follows, so the address
        // keeps its place: a local "Lee" with only the country "DE" becomes "Lee///DE". The cap of
        // 306 is 203 plus a slash and 102.
        if (addressed || a.orgUnit[0][0] != '\0') c2 << "/" << Units(item);
        if (addressed) c2 << "/" << Org(item);
        out.Padded(c2.Text(), width, true);
        return 0;
      }
      case Op::kResource:
        // Name and suffix are padded one after the other, each to the full width.
        out.Padded(FieldText(&item, U16(kResourceName), 33), width, true);
        out.Padded(Suffix(item), width, false);
        return 0;
      case Op::kKeyFirst:
      case Op::kKeySecond: return KeyHalf(item, c.op == Op::kKeyFirst, width);
      default: break;
    }
    return KAL_FORMAT_BAD;
  }

  // One code: "%" is behind p. Reads the width and the letters and runs the code.
  MV_Status OneCode(const char*& p) {
    bool negative = false, star = false;
    // A sign may stand before "*", as in "%-*NA", and before digits even twice; one minus among
    // them is enough to align left.
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    long width = 0;
    if (*p == '*') {
      star = true;
      ++p;
    } else {
      if (*p == '-' || *p == '+') negative = (*p++ == '-') || negative;
      // The width is capped at each digit, so a long row of digits can't overflow: 99999 becomes
      // 32767.
      for (; *p >= '0' && *p <= '9'; ++p) width = std::min(width * 10 + (*p - '0'), 32767L);
    }
    // The first test protects the second: p[1] is read only when *p isn't the end of the format.
    if (*p == '\0' || p[1] == '\0') {
      p += *p == '\0' ? 0 : 1;
      return KAL_FORMAT_BAD;
    }
    int code = Product(p[0], p[1]);
    p += 2;
    // "*" stands for the width of the code as written, before a resource's
    // name codes become its resource code.
    if (star) {
      const Code* written = Find(rec, code);
      // For a resource, "%*NA" thus takes the 67 of NA although RE, whose own value is 0, is what
      // gets printed. An unknown code gets width 0 here and is refused by the second lookup.
      width = written != nullptr ? written->star : 0;
    }
    if (rec == Rec::kItem && static_cast<const KalItem*>(record)->itemType == KAL_ITEM_RESOURCE &&
        (code == Product('X', '4') || code == Product('N', 'A') || code == Product('N', 'O')))
      code = Product('R', 'E');
    const Code* c = Find(rec, code);
    if (c == nullptr) return KAL_FORMAT_BAD;
    return Run(*c, static_cast<int>(negative ? -width : width), p);
  }
};

MV_Status Expand(BaseAccess* ba, Rec rec, const void* record, char* buffer, std::uint32_t size, const char* format,
                 int depth) {
  // With no byte for a NUL nothing may be written, so this case returns before Out is made; size -
  // 1 would also wrap around. Other failures detected here leave an empty string.
  if (size == 0) return KAL_FORMAT_NO_ROOM;
  Out out(buffer, size - 1);
  MV_Status st = depth > kMaxDepth || format == nullptr || record == nullptr ? MV_Status{KAL_FORMAT_BAD}
                                                                             : MV_Status{0};
  Expansion e{ba, rec, record, depth, out};
  // OneCode moves p by reference past width, letters and groups, so the loop continues at the
  // first character not used by the code.
  for (const char* p = format; st == 0 && p != nullptr && *p != '\0';) {
    if (*p == '\\') {
      ++p;
      if (*p == '\0') {
        st = KAL_FORMAT_BAD;
        break;
      }
      // Any other escaped character stands for itself, which is how "\%" and "\\" give a literal
      // percent sign and backslash. A backslash at the end of the format is an error.
      out.Put(*p == 'n' ? '\n' : *p == 't' ? '\t' : *p);
      ++p;
    } else if (*p == '%') {
      ++p;
      st = e.OneCode(p);
    } else {
      out.Put(*p++);
    }
    // Writing to Out returns no status, so lost characters are noticed here, after each step. This
    // also covers Attendees, whose loop doesn't look at Full() itself.
    if (st == 0 && out.Full()) st = KAL_FORMAT_NO_ROOM;
  }
  out.End(st != 0);
  return st;
}

// The appending forms expand behind the text already in the buffer.
MV_Status ExpandCat(BaseAccess* ba, Rec rec, const void* record, char* buffer, std::uint32_t size,
                    const char* format) {
  // A null buffer and one without a NUL within size both count as full and are refused. With size
  // 10 and "abc" present, Expand gets the 7 bytes from the old NUL on, room for 6 more characters.
  const std::size_t used = buffer == nullptr ? size : ::strnlen(buffer, size);
  if (used >= size) return KAL_FORMAT_NO_ROOM;
  return Expand(ba, rec, record, buffer + used, size - static_cast<std::uint32_t>(used), format, 0);
}

// The long keys and what they become, tried in this order.
struct LongKey {
  const char* key;
  const char* code;  // null: the key stays as it is
};
// The first key that is a prefix of the text wins, so a longer key must stand before any shorter
// one it begins with. If "ph" came before "phone", "%phone" would turn into "%phone" again instead
// of "%ph"; if "s" came before "sn", "%sn" would become "%snn".
constexpr LongKey kLongKeys[] = {
    {"PHONE", "ph"}, {"phone", "ph"}, {"OU1", "u1"},   {"OU2", "u2"},   {"OU3", "u3"},   {"OU4", "u4"},
    {"ou1", "u1"},   {"ou2", "u2"},   {"ou3", "u3"},   {"ou4", "u4"},   {"EXT", "ex"},   {"ext", "ex"},
    {"FAX", "fa"},   {"fax", "fa"},   {"ID", "id"},    {"CA", "ca"},    {"no", nullptr}, {"id", nullptr},
    {"sn", nullptr}, {"gn", nullptr}, {"in", nullptr}, {"ge", nullptr}, {"u1", nullptr}, {"u2", nullptr},
    {"u3", nullptr}, {"u4", nullptr}, {"or", nullptr}, {"co", nullptr}, {"d1", nullptr}, {"d2", nullptr},
    {"ad", nullptr}, {"en", nullptr}, {"ph", nullptr}, {"fa", nullptr}, {"ex", nullptr}, {"jt", nullptr},
    {"re", nullptr}, {"rn", nullptr}, {"ca", nullptr}, {"is", nullptr}, {"rl", nullptr}, {"SN", nullptr},
    {"SM", nullptr}, {"NA", nullptr}, {"OU", nullptr}, {"OR", nullptr}, {"NO", nullptr}, {"X4", nullptr},
    {"S", "sn"},     {"s", "sn"},     {"G", "gn"},     {"g", "gn"},     {"I", "in"},     {"i", "in"},
    {"Q", "ge"},     {"q", "ge"},     {"O", "or"},     {"o", "or"},     {"C", "co"},     {"c", "co"},
    {"A", "d1"},     {"a", "d1"},     {"P", "d2"},     {"p", "d2"},     {"R", "re"},     {"r", "re"},
    {"N", "rn"},     {"n", "rn"},
};

// Walks the format: copy(c) for a character copied, key(code) for a key
// after "%" (its two-letter code).
template <class Copy, class Key>
void ConvertKeys(const char* format, Copy copy, Key key) {
  // The key must follow "%" directly. In "%-5S" nothing matches, the percent sign is copied and
  // the rest passes through unchanged.
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      copy(*p++);
      continue;
    }
    const LongKey* hit = nullptr;
    for (const LongKey& k : kLongKeys)
      if (std::strncmp(p + 1, k.key, std::strlen(k.key)) == 0) {
        hit = &k;
        break;
      }
    if (hit == nullptr) {
      copy(*p++);
      continue;
    }
    key(hit->code != nullptr ? hit->code : hit->key);
    // Skips the percent sign and the key as written, not the code it became, as their lengths can
    // differ.
    p += 1 + std::strlen(hit->key);
  }
}

}  // namespace

// The four plain forms start at nesting depth 0 and overwrite the buffer from its beginning; the
// Cat forms keep what it already holds.
MV_Status ItemFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format, const KalItem* item) {
  return Expand(ba, Rec::kItem, item, buffer, size, format, 0);
}
MV_Status ItemFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                        const KalItem* item) {
  return ExpandCat(ba, Rec::kItem, item, buffer, size, format);
}
MV_Status EventFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                      const KalEvent* event) {
  return Expand(ba, Rec::kEvent, event, buffer, size, format, 0);
}
MV_Status EventFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                         const KalEvent* event) {
  return ExpandCat(ba, Rec::kEvent, event, buffer, size, format);
}
MV_Status EvInstFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                       const KalInstance* instance) {
  return Expand(ba, Rec::kInstance, instance, buffer, size, format, 0);
}
MV_Status EvInstFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                          const KalInstance* instance) {
  return ExpandCat(ba, Rec::kInstance, instance, buffer, size, format);
}
MV_Status AttendFormat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                       const KalEventAttend* attendance) {
  return Expand(ba, Rec::kAttend, attendance, buffer, size, format, 0);
}
MV_Status AttendFormatCat(BaseAccess* ba, char* buffer, std::uint32_t size, const char* format,
                          const KalEventAttend* attendance) {
  return ExpandCat(ba, Rec::kAttend, attendance, buffer, size, format);
}

// Counts 3 for each recognised key and 1 for each other character, starting from 2 so that there
// is room behind the text. "%S, %G" becomes "%sn, %gn", 8 characters, and gives 10. The result can
// be larger than the input, as one-letter keys grow.
MV_Status ItemFormatKeysSize(void*, const char* format, std::uint32_t* size) {
  if (format == nullptr) return KAL_FORMAT_MISSING;
  std::uint32_t n = 2;
  ConvertKeys(
      format, [&](char) { ++n; }, [&](const char*) { n += 3; });
  *size = n;
  return 0;
}

// Measures first and writes nothing if the buffer is too small. Both passes go through
// ConvertKeys, so the measured size holds for the writing pass, which has no bounds check of its
// own.
MV_Status ItemFormatKeysConvert(void* handle, const char* format, char* buffer, std::uint32_t size) {
  if (format == nullptr || buffer == nullptr) return KAL_FORMAT_MISSING;
  std::uint32_t needed = 0;
  if (MV_Status st = ItemFormatKeysSize(handle, format, &needed)) return st;
  if (size < needed) return KAL_FORMAT_NO_ROOM;
  // Clearing the whole buffer supplies the terminating NUL, which the writing pass doesn't add.
  // The format must not lie in the same memory, since it is read again after this.
  std::memset(buffer, 0, size);
  std::size_t at = 0;
  ConvertKeys(
      format, [&](char c) { buffer[at++] = c; },
      [&](const char* code) {
        buffer[at++] = '%';
        buffer[at++] = code[0];
        buffer[at++] = code[1];
      });
  return 0;
}
