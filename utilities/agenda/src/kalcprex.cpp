// One run of the resource agenda programs: the listing of the resources
// of export files, the import of one file into a resource's agenda and the
// export of a resource's agenda, on the steps the user core takes too.
#include "agenda/kalcprex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/export_reader.h"
#include "agenda/export_writer.h"
#include "agenda/kalcpuex.h"
#include "agenda/status.h"
#include "agenda/um_options.h"
#include "base/log.h"
#include "client/format.h"
#include "client/items.h"
#include "client/requests.h"
#include "client/signon.h"
#include "client/status.h"
#include "cp_core.h"
#include "protocol/eng_status.h"
#include "protocol/kal_client_status.h"

namespace {

using cpcore::Copy;
using cpcore::kTextSize;

constexpr cpcore::CoreNames kNames{"kalcprex", "kalcpr", "kalcr", "\n"};
// A page size, not a limit on the matches: ResourceSelectAndEnum goes on asking for pages until
// the engine raises its end flag.
constexpr std::uint32_t kEnumPage = 100;
// What the resource search leaves out (the engine's mask values).
constexpr std::uint32_t kSelectInclude = 0;
constexpr std::uint32_t kSelectExclude = 34;
// Shown on screen in place of a resource's password.
constexpr const char* kPasswordShown = "<password>";

// The resource texts of the item record, from its text block.
constexpr std::size_t kLocationAt = 0, kLocationSize = 129;
// These offsets must agree with the record's layout. Phone ends at 140 + 21 = 161, where fax
// starts; fax ends at 161 + 21 = 182, where the extension starts. Each size counts the NUL, so a
// phone holds 20 characters.
constexpr std::size_t kPhoneAt = 140, kPhoneSize = 21;
constexpr std::size_t kFaxAt = 161, kFaxSize = 21;
constexpr std::size_t kExtensionAt = 182, kExtensionSize = 6;
// Number and capacity are placed from the end of the field before them, so they move along when
// the protocol's name or number size changes.
constexpr std::size_t kNumberAt = KAL_RESOURCE_NAME_AT + KAL_RESOURCE_NAME_SIZE;
constexpr std::size_t kCapacityAt = kNumberAt + KAL_RESOURCE_NUMBER_SIZE, kCapacitySize = 21;
// The ID value: at most seven characters.
constexpr std::uint32_t kIdSize = 8;

// The keys of the filter in the order they are tried, and their fields.
enum FieldKey { kName, kNumber, kCapacity, kLocation, kSurname, kGiven, kPhone, kPassword, kId, kExtension, kFax };
struct KeyField {
  const char* key;
  FieldKey which;
};
// The first key that the text begins with wins, so a new key that starts with "S" or "R" has to
// stand before that single letter. An unknown word can be caught by a short key: "ROOM=5" is taken
// by "R", and the character after it is then not "=", which gives CPU_FILTER_NO_EQUALS and not
// CPU_FILTER_BAD_KEY.
constexpr KeyField kKeys[] = {{"R", kName},    {"N", kNumber},      {"CA", kCapacity}, {"LOC", kLocation},
                              {"S", kSurname}, {"G", kGiven},       {"PHONE", kPhone}, {"PSW", kPassword},
                              {"ID", kId},     {"EXT", kExtension}, {"FAX", kFax}};

// A field of the record and its size with the NUL; const with the record.
template <typename Item>
auto FieldOf(Item& item, FieldKey which) {
  using Text = decltype(&item.texts[0]);
  // The pointer type follows the item: a const record yields const char*, so one function serves
  // reading and writing.
  struct Ref {
    Text text;
    std::uint32_t size;
  };
  auto at = [&](std::size_t offset, std::size_t size) {
    return Ref{item.texts + offset, static_cast<std::uint32_t>(size)};
  };
  switch (which) {
    case kName: return at(KAL_RESOURCE_NAME_AT, KAL_RESOURCE_NAME_SIZE);
    case kNumber: return at(kNumberAt, KAL_RESOURCE_NUMBER_SIZE);
    case kCapacity: return at(kCapacityAt, kCapacitySize);
    case kLocation: return at(kLocationAt, kLocationSize);
    case kSurname: return Ref{item.x400Name.surname, sizeof item.x400Name.surname};
    case kGiven: return Ref{item.x400Name.givenName, sizeof item.x400Name.givenName};
    case kPhone: return at(kPhoneAt, kPhoneSize);
    case kPassword: return Ref{item.passWord, sizeof item.passWord};
    case kExtension: return at(kExtensionAt, kExtensionSize);
    case kFax: return at(kFaxAt, kFaxSize);
    // The ID is a number in the record and has no text field, so the answer is a null pointer of
    // size 0. FillItemStruct puts its own buffer in its place, and PatternOf and WildcardMatch
    // skip the key; a new caller must do the same before it uses the pointer.
    case kId: break;
  }
  return Ref{nullptr, 0};
}
const char* FieldText(const KalItem& item, FieldKey which) { return FieldOf(item, which).text; }

// The text of the record, its password as it is or masked.
MV_Status FormatItem(BaseAccess* ba, char* buffer, const KalItem* item, bool full, bool maskPassword) {
  // This call starts the buffer afresh and the later parts are appended, so the name has to come
  // first. The buffer must hold kTextSize bytes, because no size is passed in.
  MV_Status st = ItemFormat(ba, buffer, kTextSize, "R=%re", item);
  if (st != 0) return MV_LogFailure(MASTER_LOG, st, "Kalcpr_FormatItem: ItemFormat");
  auto cat = [&](FieldKey which, const char* format, const char* step) {
    // An empty field leaves out its key as well, as in "R=Room 1/CA=8" for a resource without a
    // number. The return comes before st is written, so the status of the step before it stands.
    if (FieldText(*item, which)[0] == '\0') return;
    st = ItemFormatCat(ba, buffer, kTextSize, format, item);
    if (st != 0) st = MV_LogFailure(MASTER_LOG, st, step);
  };
  cat(kNumber, "/N=%rn", "Kalcpr_FormatItem: ItemFormatCat(number)");
  if (st != 0) return st;
  cat(kCapacity, "/CA=%ca", "Kalcpr_FormatItem: ItemFormatCat(capacity)");
  // The short form ends here with name, number and capacity.
  if (st != 0 || !full) return st;
  // The optional parts follow one another whatever came before; the last
  // one's status is the answer.
  cat(kLocation, "/LOC=%ad", "Kalcpr_FormatItem: ItemFormatCat(location)");
  cat(kSurname, "/S=%sn", "Kalcpr_FormatItem: ItemFormatCat(surname)");
  cat(kGiven, "/G=%gn", "Kalcpr_FormatItem: ItemFormatCat(given name)");
  cat(kPhone, "/PHONE=%ph", "Kalcpr_FormatItem: ItemFormatCat(phone)");
  if (item->passWord[0] != '\0') {
    // The length is bounded by the array, so a password that fills the field without a NUL is
    // still read correctly.
    std::string password(item->passWord, ::strnlen(item->passWord, sizeof item->passWord));
    const std::string part = "/PSW=" + (maskPassword ? std::string(kPasswordShown) : password);
    // strncat's limit counts the characters to add and not the NUL, hence the 1 taken off besides
    // the length already used. A part that does not fit is cut.
    std::strncat(buffer, part.c_str(), kTextSize - 1 - std::strlen(buffer));
    std::fill(password.begin(), password.end(), '\0');
  }
  cat(kExtension, "/EXT=%ex", "Kalcpr_FormatItem: ItemFormatCat(extention)");
  cat(kFax, "/FAX=%fa", "Kalcpr_FormatItem: ItemFormatCat(fax)");
  return st;
}

MV_Status Fail(MV_Status st, const char* step) { return MV_LogFailure(MASTER_LOG, st, step); }

// The listing mode: one line per export file.
MV_Status ListFiles(int argc, char** argv) {
  return cpcore::ListFiles(argc, argv, "Resource", "Kalcprex: KalUserImportGetInfo",
                           [](const char* name, const KalItem& item) {
                             // The width pads and does not cut: a file name longer than 20
                             // characters pushes the resource name to the right.
                             std::printf("%-20s %s\n", name, FieldText(item, kName));
                             return MV_Status{0};
                           });
}

// What one import or export run holds from step to step.
struct Run : cpcore::RunBase {
  char filter[kTextSize] = {};  // as the search takes it
  char shown[kTextSize] = {};   // as the messages show it: no password
  char name[kTextSize] = {};
  // Set by FindResource when there is a match, or by AddResource for a new item; the copying steps
  // work on this id.
  XItemId resource{};
  KalItem record{};
  bool added = false;
};

// Finds the resource that the filter names; r.matches says how many matched.
MV_Status FindResource(Run& r) {
  r.matches = 0;
  if (MV_Status st = cpcore::FilterCheck(r.filter, 'R', kalcpr::FillItemStruct)) return st;
  // An ID that is given and is not "*" is looked up directly. Without one, or with "ID=*", the
  // search below runs over the fields.
  const char* idValue = cpcore::IdKeyValue(r.filter);
  if (idValue != nullptr && idValue[0] != '*') {
    XItemId id{0, r.ba->nodeId};
    // A value that is no item id names no item.
    if (cpcore::ItemIdOf(idValue, &id.itemId)) {
      const MV_Status st = ItemGetById(r.ba, &id, &r.record);
      // A missing item is not a failure here. It leaves matches at 0, and MatchOutcome decides
      // what that means for the run.
      if (st != 0 && st != CAL_ITEM_NOT_FOUND) return Fail(st, "kalcprex: ItemGetById");
      // The id exists but belongs to another type of item. The run ends at once, so an import does
      // not go on to add a resource.
      if (st == 0 && r.record.itemType != KAL_ITEM_RESOURCE) return CPU_NO_SUCH_USER;
      r.matches = st == 0 ? 1 : 0;
    }
  } else {
    if (MV_Status st = kalcpr::ResourceSelectAndEnum(r.ba, r.filter, &r.record, nullptr, &r.matches))
      return Fail(st, "kalcprex: ResourceSelectAndEnum");
  }
  if (r.matches > 0) {
    // With several matches the record is the first one found, so id and name are sure to be the
    // wanted resource's only when matches is 1.
    r.resource = r.record.xItemId;
    if (MV_Status st = ItemFormat(r.ba, r.name, sizeof r.name, "%re", &r.record))
      return Fail(st, "kalcprex: ItemFormat");
  }
  return cpcore::MatchOutcome(r);
}

// Makes the resource that the filter names, with the location of the file.
MV_Status AddResource(Run& r) {
  const MV_Status st = cpcore::AddItem(
      kNames, r.ba, KAL_ITEM_RESOURCE, r.filter, kalcpr::FillItemStruct,
      [&](KalItem* rec) {
        // The size comes from the destination field, so the copy cannot run into the text that
        // follows it in the record.
        const auto to = FieldOf(*rec, kLocation);
        Copy(to.text, FieldText(r.header, kLocation), to.size);
        // The password is given through its own call once the resource is there.
        std::memset(rec->passWord, 0, sizeof rec->passWord);
      },
      &r.record, &r.resource);
  if (st == 0) {
    // The record takes the id of the new item, because JobOf passes the record and the id side by
    // side and they have to agree.
    r.record.xItemId = r.resource;
    r.added = true;
    // The fallback is the shown text and not the filter, since an import's filter can carry the
    // password.
    if (ItemFormat(r.ba, r.name, sizeof r.name, "%re", &r.record) != 0) Copy(r.name, r.shown, sizeof r.name);
    std::printf("%s: added \"%s\" resource to node %i\n", r.program, r.name, r.nodeId);
  } else {
    // After a failure the name is read back out of the filter. The parser upper-cases keys in
    // place, so it gets a copy; its status is dropped because the probe serves the message alone,
    // and an unreadable filter just leaves the name empty or partly known.
    KalItem probe{};
    char filter[kTextSize];
    Copy(filter, r.filter, sizeof filter);
    (void)kalcpr::FillItemStruct(filter, &probe);
    std::printf("%s: FAILED to add \"%s\" resource to node %i\n", r.program, FieldText(probe, kName), r.nodeId);
  }
  return st;
}

// The job points into r, so r has to outlive it and the record must be filled beforehand by
// FindResource or AddResource.
cpcore::CopyJob JobOf(Run& r) { return {kNames, r.program, r.ba, r.resource, &r.record, r.dates, r.dateCount}; }

MV_Status CopyIn(Run& r) {
  // The core calls back with the start and end of a date range, and the lambda imports the events
  // of that range.
  return cpcore::CopyIn(JobOf(r), r.added, r.header, r.name, r.nodeId, [&](std::uint32_t start, std::uint32_t end) {
    const MV_Status version = CurrentVersionAtLeastExt(r.ba, 0, KAL_VERSION_ENGINE, cpcore::kVersion);
    if (version == KAL_VERSION_OLDER) {
      std::printf("%s: WARNING: reached an old server (don't copy events)\n", r.program);
      // An old server ends this step with success: the resource stays found or added, its events
      // are left out, and the warning is the sole trace of it.
      return MV_Status{0};
    }
    if (version != 0) return Fail(version, "kalcprex: CurrentVersionAtLeastExt");
    const MV_Status st = KalResImport(&r.importStream, r.ba, &r.resource, start, end);
    return st != 0 ? Fail(st, "kalcprex: KalResImport") : 0;
  });
}

MV_Status CopyOut(Run& r) {
  // The lambda exports one range at a time to the stream that OpenExport gave. The core also gets
  // the resource's name and the filter as shown.
  return cpcore::CopyOut(JobOf(r), r.stream, r.file, {"resource", r.name, r.shown},
                         [&](std::uint32_t start, std::uint32_t end) {
                           const MV_Status s =
                               KalResExport(r.stream.fp, 0, r.ba, &r.resource, start, end, r.holidays ? 1 : 0);
                           return s != 0 ? Fail(s, "kalcprex: KalResExport") : 0;
                         });
}

// The import's filter: the file's resource, changed by -xm in the fields
// it names.
MV_Status ImportFilter(Run& r, char** argv) {
  // Starting from the file's record means that -xm changes just the fields it names: a file with
  // "R=Room 1/CA=10" and an -xm of "CA=12" give "R=Room 1/CA=12".
  KalItem item = r.header;
  if (argv[7][0] == 'T') {
    Copy(r.shown, argv[8], sizeof r.shown);
    // FillItemStruct upper-cases the keys in the text it is given, so it works on a copy and the
    // argument stays as typed.
    char text[kTextSize];
    Copy(text, argv[8], sizeof text);
    if (MV_Status st = kalcpr::FillItemStruct(text, &item)) return st;
  }
  // Two texts are made from one item: the masked one for messages, and the one with the real
  // password for the search and for AddResource. Neither holds an ID part, so an ID in -xm does
  // not reach the filter and an import looks its resource up by the fields.
  if (MV_Status st = FormatItem(r.ba, r.shown, &item, true, true)) return st;
  return Kalcpr_FormatItem(r.ba, r.filter, &item, true);
}

// Prints the run's report; answers the status that the run ends with.
MV_Status Report(Run& r, MV_Status st) {
  switch (st) {
    // The quiet end counts as success for the caller, while the outcome of ImportOrExport keeps
    // the real status.
    case CPU_DONE_QUIETLY: return 0;
    // Unlike in the user program, this status and the next are returned after their message and do
    // not turn into 0.
    case CPU_USER_EXISTS: std::printf("%s: \"%s\" already exists\n", r.program, r.shown); break;
    case CPU_NO_SUCH_USER: std::printf("%s: \"%s\" does not exist\n", r.program, r.shown); break;
    case CPU_SEVERAL_USERS: {
      std::printf("%s: don't know which of the following resources to select\n", r.program);
      // The search is run again to print the candidates, which needs the session still open. If
      // the listing fails, its status replaces the one being reported.
      const MV_Status listed = kalcpr::ListItems(r.ba, r.filter);
      if (listed != 0) return listed;
      break;
    }
    case CPU_FILTER_NO_SURNAME: std::printf("kalcprex: you must specify the resName of the user to copy\n"); break;
    case XF_USER_INI_VALUE:
      // The password is never shown: the person knows it.
      std::printf("kalcprex: error found in \"user.ini\", to see error: kalres -s %s %i %s\n", "GEN", r.nodeId,
                  r.password[0] != '\0' ? kPasswordShown : "");
      break;
    default: (void)cpcore::ReportCommon(kNames, st, r.shown, r.file); break;
  }
  return st;
}

MV_Status ImportOrExport(int argc, char** argv, MV_Status* outcome) {
  Run r;
  r.importing = argv[1][0] == 'I';
  r.program = r.importing ? "kalcpinr" : "kalcpoutr";
  using cpcore::IsFlagWord;
  // The count is tested first, so argv[6] and argv[7] exist when the flags are read. An import has
  // fixed words up to argv[8], the -xm text, and its dates start at 9; an export has its filter at
  // argv[6] and its dates start at 7.
  if (argc < (r.importing ? 11 : 8) || (r.importing && (!IsFlagWord(argv[6]) || !IsFlagWord(argv[7])))) {
    *outcome = CPU_USAGE;
    // Nothing has been opened yet, so this path leaves without RunSessionClose.
    return Report(r, CPU_USAGE);
  }
  cpcore::RunWordsRead(argc, argv, r.importing ? 9 : 7, &r);
  if (!r.importing) {
    // An export searches with the words as typed. An import has no filter yet; ImportFilter builds
    // it once the file's header is read.
    Copy(r.filter, argv[6], sizeof r.filter);
    Copy(r.shown, argv[6], sizeof r.shown);
  }

  // The file is opened before the sign-on, so a file that cannot be opened costs no session.
  MV_Status st = r.importing ? cpcore::OpenImport(r.file, &r.stream) : cpcore::OpenExport(r.file, &r.stream);
  if (st == 0) {
    // Only the file on standard output must stay clean.
    if (r.stream.fp != stdout) std::printf("%s: working, please wait...\n", r.program);
    st = cpcore::Connect(kNames, r.host, r.nodeId, r.password, &r.ba);
    if (st == CAL_NO_RIGHT) std::printf("%s: invalid Kalvor-X system operator password\n", r.program);
    if (st == 0 && r.importing) {
      r.importStream = ImportStream{r.stream.fp, 0};
      // The null arguments ask for nothing beyond the header record, which is what ImportFilter
      // starts from.
      if ((st = KalUserImportGetInfo(&r.importStream, &r.header, nullptr, 0, nullptr, nullptr, nullptr)) != 0) {
        st = Fail(st, "kalcprex: KalUserImportGetInfo");
      } else {
        st = ImportFilter(r, argv);
      }
    }
    // From here each step runs only if the one before it succeeded. An import without a match
    // makes the resource first, so CopyIn has an id to work on.
    if (st == 0) st = FindResource(r);
    if (st == 0 && r.importing && r.matches == 0) st = AddResource(r);
    if (st == 0) st = r.importing ? CopyIn(r) : CopyOut(r);
  }
  *outcome = st;
  // The report comes before the session is closed, because listing several matching resources
  // searches the engine again.
  const MV_Status reported = Report(r, st);
  cpcore::RunSessionClose(kNames, &r);
  return reported;
}

// Whether the text of a "/"-separated part begins with key.
bool BeginsWith(const char* text, const char* key) { return std::strncmp(text, key, std::strlen(key)) == 0; }

// The pattern of a search: every field "*" but those the filter names.
MV_Status PatternOf(const char* filter, KalItem* pattern) {
  *pattern = KalItem{};
  // Each text field starts as "*", so a field that the filter leaves out matches anything. The
  // filter "R=Room*" gives the name "Room*" and "*" for the rest. The ID has no text to fill; the
  // parser sets it to 0 when it is not named.
  for (const KeyField& k : kKeys) {
    if (k.which != kId) Copy(FieldOf(*pattern, k.which).text, "*", FieldOf(*pattern, k.which).size);
  }
  char text[kTextSize];
  Copy(text, filter, sizeof text);
  return kalcpr::FillItemStruct(text, pattern);
}

}  // namespace

// This form writes the password as it is. Text meant for the screen has to go through FormatItem
// with the mask, as ListItems does.
MV_Status Kalcpr_FormatItem(BaseAccess* ba, char* buffer, const KalItem* item, bool full) {
  return FormatItem(ba, buffer, item, full, false);
}

namespace kalcpr {

MV_Status CopyIfKeyMatch(char* field, std::uint32_t fieldSize, const char* text, const char* key) {
  if (!BeginsWith(text, key)) return CPU_FILTER_BAD_KEY;
  const char* p = text + std::strlen(key);
  // The character right after the key must be "=": "R =Room" is refused because of the blank.
  if (*p != '=') return CPU_FILTER_NO_EQUALS;
  (void)X400FieldCopy(field, p + 1, fieldSize);
  return 0;
}

MV_Status FillItemStruct(char* filter, KalItem* item) {
  // Two passes run over the text. The first upper-cases the keys in place, so "r=" and "R=" are
  // alike; the second copies the values into the record. Fields that are not named stay as they
  // were, except the item id, which is always set. An empty text is accepted.
  char* p = filter;
  while (*p == ' ') ++p;
  // The keys upper-cased in place: each part up to its "=".
  for (char* part = p; *part != '\0';) {
    char* c = part;
    for (; *c != '\0' && *c != '=' && *c != '/'; ++c)
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    // A backslash takes the next character with it, so an escaped slash does not end the value:
    // "r=A\/B/ca=8" becomes "R=A\/B/CA=8", with the values untouched.
    while (*c != '\0' && *c != '/') {
      if (*c == '\\' && c[1] != '\0') ++c;
      ++c;
    }
    part = *c == '/' ? c + 1 : c;
  }
  bool idStar = false, idGiven = false;
  char idText[kIdSize] = {};
  while (*p != '\0') {
    const KeyField* key = nullptr;
    for (const KeyField& k : kKeys) {
      if (BeginsWith(p, k.key)) {
        key = &k;
        break;
      }
    }
    // An empty part ends here too: in "R=A//N=5" the second part begins with "/", which no key
    // matches.
    if (key == nullptr) return MV_LogFailure(MASTER_LOG, CPU_FILTER_BAD_KEY, "FillItemStruct: CopyIfKeyMatch");
    auto field = FieldOf(*item, key->which);
    // The ID goes to a local text, as the record keeps it as a number that is worked out after the
    // loop.
    if (key->which == kId) field = {idText, kIdSize};
    if (MV_Status st = CopyIfKeyMatch(field.text, field.size, p, key->key))
      return MV_LogFailure(MASTER_LOG, st, "FillItemStruct: CopyIfKeyMatch");
    if (key->which == kId) {
      idGiven = true;
      // One "ID=*" is enough: a number given before or after it no longer counts. With the other
      // keys, a repeated one overwrites the earlier value.
      idStar = idStar || idText[0] == '*';
    }
    const char* value = p + std::strlen(key->key) + 1;
    // Without a destination, X400FieldCopy answers where the value ends. Adding the difference
    // moves p there, although the answer points to const text.
    p += X400FieldCopy(nullptr, value, 0) - p;
    if (*p == '/') ++p;
  }
  // An id of 0 stands for no ID. It is the result when the key is absent, is "*" or holds
  // something that is no item id, and ResourceSelectAndEnum then searches by the fields.
  if (idStar || !idGiven) {
    item->xItemId.itemId = 0;
  } else {
    std::uint16_t id = 0;
    item->xItemId.itemId = cpcore::ItemIdOf(idText, &id) ? id : 0;
  }
  return 0;
}

bool WildcardFieldMatch(const char* field, const char* pattern, std::uint32_t size) {
  // A leading "*" matches anything, whatever follows it. A trailing one compares the text before
  // it: "Room*" has n = 5, so 4 characters are compared and "Room 12" matches. Otherwise the texts
  // must be equal, case included, and an empty pattern matches only an empty field.
  const std::size_t n = ::strnlen(pattern, size);
  if (n > 0 && pattern[0] == '*') return true;
  if (n > 0 && pattern[n - 1] == '*') return std::strncmp(field, pattern, n - 1) == 0;
  return std::strncmp(field, pattern, size) == 0;
}

bool WildcardMatch(const KalItem& record, const KalItem& pattern) {
  for (const KeyField& k : kKeys) {
    // The ID is not compared here, because a filter with a usable id does not come this way.
    if (k.which == kId) continue;
    const char* field = FieldText(record, k.which);
    // The engine hands out no password: a record without one matches any.
    if (k.which == kPassword && field[0] == '\0') continue;
    const auto wanted = FieldOf(pattern, k.which);
    if (!WildcardFieldMatch(field, wanted.text, wanted.size)) return false;
  }
  return true;
}

MV_Status ResourceSelectAndEnum(BaseAccess* ba, const char* filter, KalItem* first, std::vector<KalItem>* sorted,
                                std::uint32_t* count) {
  *count = 0;
  KalItem pattern{};
  if (MV_Status st = PatternOf(filter, &pattern))
    return MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: FillItemStruct");
  std::vector<KalItem> kept;
  MV_Status st = 0;
  // A usable id goes straight to the item, and the other fields of the filter are not compared. An
  // item that is missing or is no resource gives a count of 0 and success.
  if (pattern.xItemId.itemId != 0) {
    const XItemId id{pattern.xItemId.itemId, ba->nodeId};
    KalItem record{};
    st = ItemGetById(ba, &id, &record);
    if (st == 0 && record.itemType == KAL_ITEM_RESOURCE) kept.push_back(record);
    if (st == CAL_ITEM_NOT_FOUND) st = 0;
    if (st != 0) return MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: ItemGetById");
  } else {
    std::uint32_t set = 0, found = 0;
    std::uint8_t more = 0;
    // The engine narrows by name and number alone. The remaining fields are compared further down,
    // on the full records.
    st = ResourceSelect(ba, 0, 0, FieldText(pattern, kName), FieldText(pattern, kNumber), kSelectInclude,
                        kSelectExclude, 0, &set, &found, &more);
    if (st != 0) return MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: ResourceSelect");
    MV_ListHandle page = nullptr;
    // With nothing found the loop is not entered, so no page is asked for.
    std::uint8_t end = found == 0 ? 1 : 0;
    for (std::uint32_t step = KAL_ENUM_FIRST; st == 0 && end == 0; step = KAL_ENUM_NEXT) {
      // One list handle serves all the pages; it is emptied first, so that the entries of the last
      // page are not walked again.
      if (page != nullptr && (st = MV_ListDeleteAll(page)) != 0) {
        st = MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: MV_ListDeleteAll(itemListTmp)");
        break;
      }
      if ((st = ItemEnum(ba, step, 0, set, kEnumPage, &page, &end)) != 0) {
        st = MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: ItemEnum");
        break;
      }
      XItemId id{};
      KalItem listed{};
      for (MV_Status got = MV_ListGetFirst(page, &id, &listed); got == 0 && st == 0;
           got = MV_ListGetNext(page, &id, &listed)) {
        KalItem record{};
        // The full record is fetched for each entry, since the match needs all its fields. A
        // failure ends both loops through st, and the search then answers the failure and not a
        // partial result.
        if ((st = ItemGetById(ba, &id, &record)) != 0) {
          st = MV_LogFailure(MASTER_LOG, st, "ResourceSelectAndEnum: ItemGetById");
        } else if (WildcardMatch(record, pattern)) {
          record.xItemId = id;
          kept.push_back(record);
        }
      }
    }
    // The loops break instead of returning so that the set and the list are released after a
    // failure as well. A set that cannot be deleted is logged and does not change the result.
    const MV_Status deleted = SetDeleteById(ba, 0, set);
    if (deleted != 0)
      (void)MV_LogFailure(MASTER_LOG, deleted, "ResourceSelectAndEnum: SetDeleteById(SetIdResource)");
    if (page != nullptr) (void)MV_ListDestroy(&page);
    if (st != 0) return st;
  }
  *count = static_cast<std::uint32_t>(kept.size());
  // The first in the engine's order, not by name. With no match the caller's record is left
  // untouched, so the count has to be looked at first.
  if (first != nullptr && !kept.empty()) *first = kept.front();
  if (sorted != nullptr) {
    *sorted = kept;
    // Names are compared byte by byte, so capitals come before small letters; resources of the
    // same name keep the engine's order.
    std::stable_sort(sorted->begin(), sorted->end(), [](const KalItem& a, const KalItem& b) {
      return std::strncmp(FieldText(a, kName), FieldText(b, kName), KAL_RESOURCE_NAME_SIZE) < 0;
    });
  }
  return 0;
}

MV_Status ListItems(BaseAccess* ba, const char* filter) {
  std::vector<KalItem> sorted;
  std::uint32_t count = 0;
  MV_Status st = ResourceSelectAndEnum(ba, filter, nullptr, &sorted, &count);
  if (st != 0) return st;
  // An empty listing is an answer and not a failure.
  if (sorted.empty()) {
    std::printf("kalcprex: no items on node %d matching the filter %s\n", ba->nodeId, filter);
    return 0;
  }
  for (const KalItem& item : sorted) {
    char text[kTextSize] = {};
    if ((st = FormatItem(ba, text, &item, true, true)) != 0) return st;
    // The ID closes the line, so that one of several resources with the same name can be picked by
    // it in the next run.
    std::printf(". %s/ID=%i\n", text, item.xItemId.itemId);
  }
  return 0;
}

}  // namespace kalcpr

MV_Status kalcprex(int argc, char** argv, MV_Status* outcome) {
  MV_Status ignored = 0;
  // With a local in place of a null pointer, the code below and ImportOrExport can write the
  // outcome without a test.
  if (outcome == nullptr) outcome = &ignored;
  *outcome = 0;
  const MV_Status logging = um_EnableLogging(argc, argv);
  MV_Status st = 0;
  // An import is known by its first letter, whereas an export must be exactly "E" or "EH"; another
  // word that starts with "E" is a usage error.
  if (argc >= 2 && (argv[1][0] == 'I' || std::strcmp(argv[1], "E") == 0 || std::strcmp(argv[1], "EH") == 0)) {
    st = ImportOrExport(argc, argv, outcome);
  } else {
    if (argc >= 2 && argv[1][0] == 'L') {
      st = ListFiles(argc, argv);
    } else if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
      std::printf("%s\n", cpcore::kVersion);
    } else {
      st = CPU_USAGE;
      std::printf("kalcprex: usage error\n");
    }
    *outcome = st;
  }
  // Logging is switched off only if this run managed to switch it on.
  if (logging == 0) (void)um_DisableLogging();
  return st;
}
