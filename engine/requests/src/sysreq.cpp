// System requests: facts about the server rather than calendar data.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock1991.h"
#include "base/log.h"
#include "base/mv_list.h"
#include "base/mv_tz.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "caldb/status.h"
#include "pl/fs.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "host/kal_session.h"
#include "host/kal_startup.h"
#include "session_internal.h"

namespace {

// Answers requests about the server itself: host name, echo, versions, profile values, clock,
// session id, client identity and time zones. The TR_ methods run through Serve, handing it the
// fields to decode, a work step that leaves its result in captured locals and, except for the
// client identity, an answer step that sends those locals; the locals must therefore outlive the
// Serve call. A profile file named by the client passes MiscFile before the profile library sees
// it. List replies are gathered completely first, because their element sizes and count are
// announced ahead of the elements.
constexpr std::uint32_t kTextSize = 2048;
// The most an echo request may carry: the engine never allocates more for
// it, whatever size the client announces.
constexpr std::uint32_t kEchoMax = 1024 * 1024;

// For strings that come from the malloc family: the default deleter of unique_ptr would call
// delete on them, which is undefined.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using AllocString = std::unique_ptr<char, FreeDeleter>;

// The texts the transport allocates for a request, freed with it.
template <std::size_t N>
struct AllocTexts {
  // Null until the decoder fills a slot, so a request that breaks off halfway leaves only slots
  // that are valid or null. Copying is deleted because two copies would free the same strings
  // twice.
  char* text[N] = {};
  AllocTexts() = default;
  AllocTexts(const AllocTexts&) = delete;
  AllocTexts& operator=(const AllocTexts&) = delete;
  ~AllocTexts() {
    // The temporary owner frees the string at the end of the statement; a null slot is skipped by
    // unique_ptr.
    for (char* t : text) AllocString{t};
  }
};

// A drive path ("/users/...", "\\users\\...", "C:/users/...") with "/" for
// "\\", without its drive letter, and with "." and ".." taken out; false for
// anything that is not a drive path or climbs above the root.
bool NormalDrivePath(std::string_view given, std::string* out) {
  std::string text(given);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') text.erase(0, 2);
  // A path relative to a drive's current directory, such as "C:x.ini", has no leading slash once
  // the letter is gone and is refused here.
  if (text.empty() || text[0] != '/') return false;
  std::vector<std::string_view> parts;
  // The parts are views into text, which must not change from here until they are joined.
  const std::string_view rest(text);
  for (std::size_t at = 0; at < rest.size();) {
    // Without a further slash, find gives npos and min turns it into the end of the text; at then
    // moves past the end and the loop stops.
    const std::size_t end = std::min(rest.find('/', at), rest.size());
    const std::string_view part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the root is refused, not ignored: "/a/../../b" removes "a" and fails at the
      // second "..".
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  out->clear();
  // Each part brings its own leading slash, so the result has no trailing or doubled one. Below
  // relies on this form.
  for (std::string_view part : parts) (*out += '/') += part;
  // A path whose parts all cancelled out, such as "/a/..", is the root.
  if (out->empty()) *out = "/";
  return true;
}

// Whether `path` lies strictly below the directory `dir` (both normal).
bool Below(const std::string& path, const std::string& dir) {
  // The added slash keeps a sibling with the same beginning out: "/users/kalvor/misc2/x" does not
  // start with "/users/kalvor/misc/". The root already ends in one, and a second would match no
  // normal path.
  const std::string prefix = dir == "/" ? dir : dir + "/";
  // The size test makes the relation strict, so a directory is not below itself.
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// A profile file that a client names: a bare name, read in the misc
// directory, or a drive path that lies inside it once "." and ".." are taken
// out. A file that exists must lie inside the misc directory with its links
// followed too, so that no link leads out of it. Anything else is refused.
bool MiscFile(const char* name, std::string* path) {
  // Applies two tests in turn, first on the normalised text and then on the resolved location.
  // *path is set only when the name is accepted, and the callers answer CAL_NO_RIGHT otherwise.
  if (name == nullptr || name[0] == 0) return false;
  std::string misc;
  if (!NormalDrivePath(SessionEngineOptions() != nullptr ? SessionEngineOptions()->miscDir : "/users/kalvor/misc",
                       &misc))
    return false;
  // A colon counts as a path mark too, so "C:x.ini" is not taken for a bare name but goes to
  // NormalDrivePath, which refuses it.
  const bool bare = std::strpbrk(name, "/\\:") == nullptr;
  if (bare && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)) return false;
  std::string candidate;
  // With misc at "/users/kalvor/misc", the bare name "a.ini" becomes "/users/kalvor/misc/a.ini"
  // and passes, while "/users/kalvor/misc/../b.ini" becomes "/users/kalvor/b.ini" and fails.
  if (!NormalDrivePath(bare ? misc + "/" + name : std::string(name), &candidate) || !Below(candidate, misc))
    return false;
  std::string realFile, realMisc;
  if (pl::resolved_path(candidate, realFile)) {
    // Both sides are resolved before they are compared: if the misc directory is itself reached
    // through a link, the real file would not lie below its unresolved name.
    if (!pl::resolved_path(misc, realMisc) || !Below(realFile, realMisc)) return false;
  }
  // A missing file is left to the profile reader, which reports it.
  *path = candidate;
  return true;
}

// The version text of a selector; the status 0 or ENG_VERSION_UNKNOWN /
// CAL_BASE_NOT_OPEN with an empty text.
MV_Status VersionText(const SessionContext& ctx, std::uint32_t selector, std::string* text) {
  // Only a list library or system call that fails, or selector 18 without an open base, gives a
  // failing status. An unknown selector succeeds with a text that says so, and *text is written
  // only on success.
  switch (selector) {
    case 2: {
      char letter[4] = {}, comment[64] = {}, full[64] = {};
      std::uint32_t major = 0, minor = 0;
      // The call fills several parts of the version, of which only the full text is used.
      if (MV_ListGetVersion(letter, &major, &minor, comment, full) != 0) return ENG_VERSION_UNKNOWN;
      *text = full;
      return 0;
    }
    case 4: *text = "A.01.01"; return 0;
    case 10: *text = kEngineVersion; return 0;
    case 18:
      // The database version is known only while a base is open. The field is read with a bound,
      // as it may fill its array without a terminator.
      if (!ctx.baseOpen) return CAL_BASE_NOT_OPEN;
      *text = std::string(ctx.dbVersion, strnlen(ctx.dbVersion, sizeof ctx.dbVersion));
      return 0;
    case 19:
    case 20: *text = "A.01.02"; return 0;
    case 21: {
      NtSysUtsname u{};
      if (nt_sys_uname(&u) != 1) return ENG_VERSION_UNKNOWN;
      std::string tail =
          std::string(" ") + u.sysname + " " + u.version + " " + u.release + " " + u.machine + " " + u.nodename;
      // The cut applies to the system description alone, before the version is put in front, so
      // the whole text can be longer than 128 characters. With system "HP-UX" and release "B.1" it
      // starts "B.1 HP-UX"; with another system name it starts "X.00.00".
      if (tail.size() > 128) tail.resize(128);
      *text = (std::strcmp(u.sysname, "HP-UX") == 0 ? std::string(u.release) : std::string("X.00.00")) + tail;
      return 0;
    }
    case 22:
    case 23: *text = "A.01.01"; return 0;
    default: *text = "X.00.00 Unavailable"; return 0;
  }
}

std::uint32_t Mode(const KalU32& m) { return m.value; }

}  // namespace

// Takes no field list, so its own decoder step has to consume the request; a drain that fails ends
// the request with that status.
MV_Status TR_GetHostName(Exchange& ex) {
  // The request carries nothing: whatever comes with it is discarded.
  return Serve(
      ex, {nullptr, "GetHostName", {}}, {},
      [](Decoder& d) {
        const MV_Status st = d.Drain();
        return st == 0 ? Outcome::Go() : Outcome::End(st);
      },
      [](SessionContext&) { return Final{0}; },
      [&](MV_Status st) {
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutString(KalEngineSession().serverHostName));
      });
}

// Sends back the bytes it received. The buffer is sized from the announced length, which is why
// the limit is tested first: 1048576 bytes are still accepted, 1048577 are not.
MV_Status TR_Echo(Exchange& ex) {
  std::vector<std::uint8_t> data;
  return Serve(
      ex, {nullptr, "Echo", {}}, {},
      [&](Decoder& d) {
        const std::uint32_t size = d.Size();
        if (size > kEchoMax) {
          // Refused before anything is allocated: the session goes on.
          WriteErrLogFormat(ENG_HANDLER_LOG, "%s: %u bytes refused, at most %u", ex.Name(), size, kEchoMax);
          return Outcome::Abandon();
        }
        try {
          // The vector throws when memory runs out; the exception is turned into a status here so
          // that it does not leave the decoder step.
          data.resize(size);
        } catch (const std::bad_alloc&) {
          WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, Step(ex.Name(), "malloc").c_str());
          return Outcome::End(ENG_NO_MEMORY);
        }
        std::uint32_t len = size;
        // An empty echo is complete already. The data pointer of an empty vector may be null, so
        // no read is attempted with it.
        if (size == 0) return Outcome::Go();
        const MV_Status st = d.Bytes(data.data(), &len);
        // An aborted transfer is passed on without a log record; other read failures are logged.
        if (st != 0 && st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "GetTrData").c_str());
        return st == 0 ? Outcome::Go() : Outcome::End(st);
      },
      [](SessionContext&) { return Final{0}; }, [&](MV_Status) { return AnswerBytes(ex, data); });
}

MV_Status TR_VersionGet(Exchange& ex) {
  KalU32 mode{}, selector{};
  std::string text;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_U32, &selector.value), TrGetEnd()};
  return Serve(
      ex, {nullptr, "VersionGet", {}}, fields,
      [&](SessionContext& ctx) {
        // The mode is tested before the selector, so a bad mode wins over an unknown version or a
        // closed base.
        return Final{Mode(mode) != 0 ? MV_Status{CAL_BAD_MODE} : VersionText(ctx, selector.value, &text)};
      },
      [&](MV_Status st) {
        // A failing status goes out with an empty text, so the reply has the same two items in
        // either case.
        if (st != 0) text.clear();
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutString(text.c_str()));
      });
}

MV_Status TR_GetMessage(Exchange& ex) {
  auto section = TextBuffer(kTextSize), key = TextBuffer(kTextSize), value = TextBuffer(kTextSize);
  // The zeroed items repeat the shape of the normal answer, status first and then a string, so a
  // client can decode the reply in the same way when memory is short.
  if (!section || !key || !value) {
    const MV_Status failed = CAL_FAILED;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutString(nullptr), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  const TrGetItem fields[] = {TrGetString(section.get(), kTextSize), TrGetString(key.get(), kTextSize),
                              TrGetEnd()};
  return Serve(
      ex, {nullptr, "MV_GetProfileStr", {}}, fields,
      [&](SessionContext&) {
        // The file is fixed by the server's options and the client chooses only section and key,
        // so MiscFile is not involved.
        const char* file = SessionEngineOptions() != nullptr ? SessionEngineOptions()->messageFile
                                                             : "/users/kalvor/misc/message.ini";
        // Every failure of the reader, from an unreadable file to an absent key, becomes the one
        // status ENG_MESSAGE_MISSING.
        return Final{MV_GetProfileStr(file, section.get(), key.get(), value.get(), kTextSize, "") != 0
                         ? MV_Status{ENG_MESSAGE_MISSING}
                         : MV_Status{0}};
      },
      [&](MV_Status st) {
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutString(st == 0 ? value.get() : nullptr));
      });
}

// Reads one number with the reader that kind selects. The wire carries both default and result as
// an unsigned 32-bit value, so each case narrows or reinterprets the default for its reader and
// widens the result again.
MV_Status TR_GetProfileBasic(Exchange& ex) {
  auto file = TextBuffer(kTextSize), section = TextBuffer(kTextSize), key = TextBuffer(kTextSize);
  std::uint32_t value = 0;
  if (!file || !section || !key) {
    const MV_Status failed = CAL_FAILED;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct<I_U32>(&value), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  KalU32 mode{}, kind{}, def{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode),
                              TrGetString(file.get(), kTextSize),
                              TrGetString(section.get(), kTextSize),
                              TrGetString(key.get(), kTextSize),
                              TrGetStruct(I_U32, &kind.value),
                              TrGetStruct(I_U32, &def.value),
                              TrGetEnd()};
  return Serve(
      ex, {nullptr, "MV_GetProfile", {}}, fields,
      [&](SessionContext&) {
        std::string path;
        if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
        // Tested after the mode and before the file is opened, so a refused name never reaches the
        // profile library.
        if (!MiscFile(file.get(), &path)) return Final{CAL_NO_RIGHT};
        const char* f = path.c_str();
        const char* s = section.get();
        const char* k = key.get();
        const std::uint32_t d = def.value;
        MV_Status st = 0;
        switch (kind.value) {
          case 1: {
            int v = 0;
            st = MV_GetProfileInt(f, s, k, &v, static_cast<int>(d));
            value = static_cast<std::uint32_t>(v);
            break;
          }
          case 2: {
            unsigned v = 0;
            st = MV_GetProfileUInt(f, s, k, &v, d);
            value = v;
            break;
          }
          case 3: {
            int v = 0;
            st = MV_GetProfileBool(f, s, k, &v, static_cast<int>(d));
            value = static_cast<std::uint32_t>(v);
            break;
          }
          case 4: {
            std::uint16_t v = 0;
            // The default keeps only its low 16 bits: 65541 is passed on as 5.
            st = MV_GetProfileU16(f, s, k, &v, static_cast<std::uint16_t>(d));
            value = v;
            break;
          }
          case 5: st = MV_GetProfileU32(f, s, k, &value, d); break;
          case 6: {
            std::int16_t v = 0;
            st = MV_GetProfileS16(f, s, k, &v, static_cast<std::int16_t>(d));
            // Widened through a signed 32-bit value so that the sign survives: -5 goes out as
            // 4294967291, which the client can read back as -5. A direct step from an unsigned
            // 16-bit value would give 65531.
            value = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            break;
          }
          case 7: {
            std::int32_t v = 0;
            st = MV_GetProfileS32(f, s, k, &v, static_cast<std::int32_t>(d));
            value = static_cast<std::uint32_t>(v);
            break;
          }
          // No reader runs for an unknown kind, and the value stays 0.
          default: st = ENG_BAD_READER;
        }
        // An absent section or key is reported by its status, yet the value given by the reader is
        // kept, as the default applies there. After any other failure the value means nothing and
        // is cleared.
        if (st != 0 && st != PROFILE_NO_SECTION && st != PROFILE_NO_KEY) value = 0;
        return Final{st};
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&value)); });
}

// The string counterpart of TR_GetProfileBasic, with the default sent as text. Mode and file name
// are tested in the same order.
MV_Status TR_GetProfileStr(Exchange& ex) {
  auto file = TextBuffer(kTextSize), section = TextBuffer(kTextSize), key = TextBuffer(kTextSize),
       def = TextBuffer(kTextSize), value = TextBuffer(kTextSize);
  if (!file || !section || !key || !def || !value) {
    const MV_Status failed = CAL_FAILED;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutString(nullptr), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  KalU32 mode{};
  const TrGetItem fields[] = {
      TrGetStruct(I_MODE, &mode),        TrGetString(file.get(), kTextSize), TrGetString(section.get(), kTextSize),
      TrGetString(key.get(), kTextSize), TrGetString(def.get(), kTextSize),  TrGetEnd()};
  return Serve(
      ex, {nullptr, "MV_GetProfileStr", {}}, fields,
      [&](SessionContext&) {
        std::string path;
        if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
        if (!MiscFile(file.get(), &path)) return Final{CAL_NO_RIGHT};
        const MV_Status st =
            MV_GetProfileStr(path.c_str(), section.get(), key.get(), value.get(), kTextSize, def.get());
        // The three statuses kept here are the ones the answer step treats as carrying text; the
        // two lists must agree.
        if (st != 0 && st != PROFILE_NO_SECTION && st != PROFILE_NO_KEY) value[0] = 0;
        return Final{st};
      },
      [&](MV_Status st) {
        // With an absent section or key the client gets the status and the text together; after
        // other failures the string is null.
        const bool text = st == 0 || st == PROFILE_NO_SECTION || st == PROFILE_NO_KEY;
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutString(text ? value.get() : nullptr));
      });
}

namespace {

// Sends a counted list answer: the status and count, then each element's
// items. Elements are (key, value) strings; values may be null.
MV_Status ListAnswer(Exchange& ex, MV_Status status, const std::vector<std::pair<std::string, const char*>>& elems,
                     bool withValue) {
  // Sizes are listed in exactly the order in which the elements are put below. Two entries with
  // values give key, value, key, value; a null value still takes its place, so withValue alone
  // decides how many items an element has.
  std::vector<TrSizeItem> sizes;
  for (const auto& [k, v] : elems) {
    sizes.push_back(TrSizeString(k.c_str()));
    if (withValue) sizes.push_back(TrSizeString(v));
  }
  const std::uint32_t count = static_cast<std::uint32_t>(elems.size());
  SizedReply reply(ex);
  reply.Item(I_ERRCODE, &status);
  reply.Item(I_U32, &count);
  // The callback reads elems by reference and the values are borrowed pointers, so the caller's
  // strings must live until Send returns.
  reply.Elements(std::move(sizes), count, [&](std::uint32_t i) {
    const char* key = elems[i].first.c_str();
    return withValue ? reply.Put(TrPutString(key), TrPutString(elems[i].second)) : reply.Put(TrPutString(key));
  });
  return reply.Send();
}

// The entries of a profile list (string ids, string data or none).
std::vector<std::pair<std::string, std::string>> ListEntries(MV_ListHandle list, bool withData, MV_Status* st) {
  std::vector<std::pair<std::string, std::string>> out;
  // The list tells how wide its ids and data are, and the buffers are made to fit. If either size
  // cannot be had, the result is empty and *st holds the failure.
  std::uint32_t idSize = 0, dataSize = 0;
  *st = MV_ListGetIdSize(list, &idSize);
  if (*st == 0 && withData) *st = MV_ListGetDataSize(list, &dataSize);
  if (*st != 0) return out;
  // One byte more than the list writes, zeroed, so there is room for a terminator. Without data
  // the second buffer is a single unused byte and null is passed in its place.
  std::vector<char> id(idSize + 1, 0), data(dataSize + 1, 0);
  MV_Status g = MV_ListGetFirst(list, id.data(), withData ? data.data() : nullptr);
  // The loop stops at the first status other than 0. MV_LIST_END is the normal end and becomes 0;
  // another status is handed back along with the entries read so far, which ProfileListTake then
  // discards.
  for (; g == 0; g = MV_ListGetNext(list, id.data(), withData ? data.data() : nullptr))
    out.emplace_back(std::string(id.data(), strnlen(id.data(), idSize)),
                     withData ? std::string(data.data(), strnlen(data.data(), dataSize)) : std::string());
  *st = g == MV_LIST_END ? 0 : g;
  return out;
}

// The entries of the profile list a read gave with status st, the list
// destroyed; a failure while walking it is logged and answered as the
// generic failure, with no entries.
MV_Status ProfileListTake(const Exchange& ex, MV_Status st, MV_ListHandle list, bool withData,
                          std::vector<std::pair<std::string, std::string>>* entries) {
  // A read that failed keeps its own status, so the client can tell an absent section from other
  // errors; entries is not touched then.
  if (st == 0) {
    *entries = ListEntries(list, withData, &st);
    if (st != 0) {
      WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "MV_ListGetNext").c_str());
      st = CAL_FAILED;
      entries->clear();
    }
  }
  // The list is destroyed on failure as well. The handle came by value, so the caller's copy is
  // stale afterwards and must not be used.
  if (list != nullptr) (void)MV_ListDestroy(&list);  // a read-only list: nothing to lose
  return st;
}

}  // namespace

MV_Status TR_GetProfileSection(Exchange& ex) {
  KalU32 mode{};
  // Declared outside the steps so that the strings stay valid through the work step and are freed
  // when the method returns, on whichever path.
  AllocTexts<2> texts;
  char*& fileRaw = texts.text[0];
  char*& sectionRaw = texts.text[1];
  std::vector<std::pair<std::string, std::string>> entries;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetAllocString(&fileRaw),
                              TrGetAllocString(&sectionRaw), TrGetEnd()};
  return Serve(
      ex, {nullptr, "MV_GetProfileSection", {}}, fields,
      [&](SessionContext&) {
        std::string path;
        // Mode 0 asks for the keys alone and mode 1 for keys with their values.
        if (Mode(mode) > 1) return Final{CAL_BAD_MODE};
        if (!MiscFile(fileRaw, &path)) return Final{CAL_NO_RIGHT};
        MV_ListHandle list = nullptr;
        // A section string that arrived as null is passed to the library as an empty one.
        const MV_Status st = MV_GetProfileSection(path.c_str(), sectionRaw != nullptr ? sectionRaw : "", &list);
        return Final{ProfileListTake(ex, st, list, true, &entries)};
      },
      [&](MV_Status st) {
        std::vector<std::pair<std::string, const char*>> elems;
        // Mode 0 sends null values rather than leaving them out, so the element has two items in
        // both modes. The value pointers lead into entries, which outlives the reply.
        for (const auto& [k, v] : entries) elems.emplace_back(k, Mode(mode) == 1 ? v.c_str() : nullptr);
        return ListAnswer(ex, st, elems, true);
      });
}

MV_Status TR_GetProfileSections(Exchange& ex) {
  auto file = TextBuffer(kTextSize);
  if (!file) {
    const MV_Status failed = CAL_FAILED;
    // The reply for short memory carries a count of 0, matching a list answer without elements.
    const std::uint32_t zero = 0;
    const TrPutItem zeroed[] = {TrPutStruct<I_ERRCODE>(&failed), TrPutStruct<I_U32>(&zero), TrPutEnd()};
    return NoMemory(ex, zeroed);
  }
  KalU32 mode{};
  std::vector<std::pair<std::string, std::string>> entries;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetString(file.get(), kTextSize), TrGetEnd()};
  return Serve(
      ex, {nullptr, "MV_GetProfileSections", {}}, fields,
      [&](SessionContext&) {
        std::string path;
        if (Mode(mode) > 1) return Final{CAL_BAD_MODE};
        if (!MiscFile(file.get(), &path)) return Final{CAL_NO_RIGHT};
        MV_ListHandle list = nullptr;
        // Mode 0 lists the sections through the general reader, mode 1 through the numeric one;
        // both lists are then walked in the same way.
        const MV_Status st = Mode(mode) == 0 ? MV_GetProfileSections(path.c_str(), &list)
                                             : MV_GetProfileNumericSections(path.c_str(), &list);
        return Final{ProfileListTake(ex, st, list, false, &entries)};
      },
      [&](MV_Status st) {
        std::vector<std::pair<std::string, const char*>> elems;
        for (const auto& [k, v] : entries) elems.emplace_back(k, nullptr);
        // Section names have no values, so each element is a single string here, unlike in
        // TR_GetProfileSection.
        return ListAnswer(ex, st, elems, false);
      });
}

MV_Status TR_TimeGetCurrent(Exchange& ex) {
  KalU32 mode{};
  KalU32 now{0};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  return Serve(
      ex, {nullptr, "SecondsSince1991", {}}, fields,
      [&](SessionContext&) {
        if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
        now.value = SecondsSince1991();
        // A time of 0 stands for a clock that cannot be expressed and turns into a failing status.
        // A refused mode leaves the time at 0 too, so the status has to be looked at first.
        return Final{now.value == 0 ? MV_Status{CAL_CLOCK_OUT_OF_RANGE} : MV_Status{0}};
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_TIME, &now)); });
}

MV_Status TR_KalEngSysEnabled(Exchange& ex) {
  KalU32 mode{};
  std::uint8_t enabled = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  return Serve(
      ex, {nullptr, "KalEngSysEnabled", {}}, fields,
      [&](SessionContext& ctx) {
        // This request accepts mode 1 only, where its neighbours expect 0.
        if (Mode(mode) != 1) return Final{CAL_BAD_MODE};
        // Authentication must be switched on and also be of type 1; switched on with another type,
        // the answer is 0.
        enabled = ctx.authEnabled && ctx.authType == 1 ? 1 : 0;
        return Final{0};
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U8>(&enabled)); });
}

// Takes ownership of id and frees the identity held before, so id must be allocated with new and
// must not be the current one. A null id clears the identity, as KalServerClose does at the end of
// a session.
void ClientIdentityReplace(EngineSession& s, ClientIdentity* id) {
  delete s.clientIdentity;
  s.clientIdentity = id;
  SessionContext& ctx = s.ctx;
  // An empty identity stands in for null, so that the copies below also wipe the old texts from
  // the context.
  const ClientIdentity none{};
  const ClientIdentity& c = id != nullptr ? *id : none;
  ctx.clientIdentified = id != nullptr;
  // The context gets copies, not pointers, and so nothing in it dangles when the identity is
  // deleted. Each length is that of the target, so the source field must be at least as large.
  std::memcpy(ctx.clientName, c.name, sizeof ctx.clientName);
  std::memcpy(ctx.clientVersion, c.version, sizeof ctx.clientVersion);
  std::memcpy(ctx.clientKalapiVersion, c.kalapiVersion, sizeof ctx.clientKalapiVersion);
  std::memcpy(ctx.clientOther, c.other, sizeof ctx.clientOther);
}

MV_Status TR_ClientIdentifyToServer(Exchange& ex) {
  KalU32 mode{};
  AllocTexts<4> texts;
  char** raw = texts.text;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetAllocString(&raw[0]), TrGetAllocString(&raw[1]),
                              TrGetAllocString(&raw[2]),  TrGetAllocString(&raw[3]), TrGetEnd()};
  // No answer step is given here, as there is no result beyond the status.
  return Serve(ex, {nullptr, "ClientIdentify", {}}, fields, [&](SessionContext&) {
    if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
    auto* id = new (std::nothrow) ClientIdentity;
    // The session keeps its previous identity when the new one cannot be allocated or the mode is
    // refused.
    if (id == nullptr) return Final{CAL_FAILED};
    auto copy = [](char* to, std::size_t size, const char* from) {
      // Longer texts are cut to the field and terminated; a text that did not arrive leaves the
      // field as it was constructed.
      if (from != nullptr) std::snprintf(to, size, "%s", from);
    };
    copy(id->name, sizeof id->name, raw[0]);
    copy(id->version, sizeof id->version, raw[1]);
    copy(id->kalapiVersion, sizeof id->kalapiVersion, raw[2]);
    copy(id->other, sizeof id->other, raw[3]);
    // Ownership passes to the session here, so id must not be used or deleted afterwards.
    ClientIdentityReplace(KalEngineSession(), id);
    return Final{0};
  });
}

MV_Status TR_SessionIdGet(Exchange& ex) {
  KalU32 mode{};
  std::uint32_t id = 0;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  return Serve(
      ex, {nullptr, "SessionIdGet", {}}, fields,
      [&](SessionContext& ctx) {
        if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
        // Copied into a local for the answer step; with a refused mode the client gets 0.
        id = ctx.sessionId;
        return Final{0};
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&id)); });
}

// The table has gaps, so each name is sent with its slot number. With only slots 1 and 5 set, the
// count is 2 and the elements are 1 with its name and 5 with its name.
MV_Status TR_TimeZoneTableGet(Exchange& ex) {
  KalU32 mode{};
  std::vector<std::uint32_t> slots;
  const char* const* table = KalTimeZoneTable();
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetEnd()};
  return Serve(
      ex, {nullptr, "KalTimeZoneTable", {}}, fields,
      [&](SessionContext&) {
        if (Mode(mode) != 0) return Final{CAL_BAD_MODE};
        for (std::uint32_t i = 0; i < KAL_TZ_TABLE_SIZE; ++i)
          if (table[i] != nullptr) slots.push_back(i);
        return Final{0};
      },
      [&](MV_Status st) {
        std::vector<TrSizeItem> sizes;
        // Number and name per slot, in the same order as the put below. Both loops go by slots, so
        // the announced count and the elements agree.
        for (std::uint32_t i : slots) {
          sizes.push_back(TrSizeStruct(I_U32, 1));
          sizes.push_back(TrSizeString(table[i]));
        }
        const std::uint32_t count = static_cast<std::uint32_t>(slots.size());
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &count);
        reply.Elements(std::move(sizes), count, [&](std::uint32_t n) {
          const std::uint32_t slot = slots[n];
          return reply.Put(TrPutStruct<I_U32>(&slot), TrPutString(table[slot]));
        });
        return reply.Send();
      });
}

namespace {

// Values in the order they are sent: first day, last day, minute of the day, weekday and offset.
struct Rule {
  std::uint16_t v[5];
};
// Holds its own copies of the texts and rules, so it stays valid after the library's rules are
// destroyed.
struct Zone {
  std::string key, name, country;
  std::vector<Rule> begin, end;
};

// The zones of a rules file, each with its rules in wire form.
std::vector<Zone> ZonesOf(MV_TZRulesHandle rules) {
  std::vector<Zone> zones;
  char key[kTZKeySize] = {};
  MV_TZZone z{};
  auto rulesOf = [](MV_ListHandle list, std::vector<Rule>* out) {
    std::uint32_t n = 0;
    MV_TZRule r{};
    for (MV_Status g = MV_ListGetFirst(list, &n, &r); g == 0; g = MV_ListGetNext(list, &n, &r)) {
      std::uint16_t first = 0, last = 0;
      // A rule whose dates have no day number is left out. The counts sent later come from the
      // vectors, so they cover only the rules kept.
      if (MV_DateGetDayId(&r.firstDate, &first) != 0 || MV_DateGetDayId(&r.lastDate, &last) != 0) continue;
      // Days on the wire are one less than the library's day ids, so id 1 is sent as 0. An offset
      // of -60 is sent as 65476, its 16-bit two's complement.
      out->push_back(Rule{{static_cast<std::uint16_t>(first - 1), static_cast<std::uint16_t>(last - 1),
                           r.minuteOfDay, r.weekday, static_cast<std::uint16_t>(r.offset)}});
    }
  };
  for (MV_Status g = MV_ListGetFirst(rules->zones, key, &z); g == 0; g = MV_ListGetNext(rules->zones, key, &z)) {
    Zone out{key, z.name, z.country, {}, {}};
    rulesOf(z.beginRules, &out.begin);
    rulesOf(z.endRules, &out.end);
    zones.push_back(std::move(out));
  }
  return zones;
}

}  // namespace

// Gives the zones of the rules file with their begin and end rules. The work step copies them out
// of the library's structure, and the answer step sends only those copies.
MV_Status TR_GetTimeZoneRules(Exchange& ex) {
  KalU32 mode{};
  char zone[20] = {};
  std::vector<Zone> zones;
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetString(zone), TrGetEnd()};
  // The order of the checks: base, mode, then the zone name.
  const auto checked = [&](MV_Status st) -> MV_Status {
    if (!ex.Context().baseOpen) return CAL_BASE_NOT_OPEN;
    if (Mode(mode) != 0) return CAL_BAD_MODE;
    return st;
  };
  return Serve(
      ex, {nullptr, "MV_TZRulesCreate", {}}, fields,
      [&](SessionContext&) {
        // Called with 0, the check gives just the failure of base or mode, or 0 to go on.
        if (MV_Status st = checked(0)) return Final{st};
        char rulesFile[260] = {};
        const char* ini = SessionEngineOptions() != nullptr ? SessionEngineOptions()->iniFile : kKalDefaultIniFile;
        const MV_Status st = TimeZoneFileCheck(ini, rulesFile, sizeof rulesFile);
        if (st != 0 && st != KAL_TZ_CHECKSUM_DIFFERS) {
          // The rules cannot be given at all: nothing is answered.
          WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "TimeZoneFileCheck").c_str());
          return Final{st, true};
        }
        // A checksum that differs is still answered, with its status and no zones, whereas the
        // failures above suppress the reply.
        if (st != 0) return Final{st};
        MV_TZRulesHandle rules = nullptr;
        if (MV_TZRulesCreate(&rules, rulesFile, zone[0] != 0 ? zone : nullptr) != 0) {
          WriteErrLog(ENG_HANDLER_LOG, ENG_TZ_RULES_FAILED, Step(ex.Name(), "MV_TZRulesCreate").c_str());
          return Final{CAL_FAILED};
        }
        zones = ZonesOf(rules);
        // The zones are copied already, so a failure to destroy the rules is logged and the
        // request still succeeds.
        if (MV_TZRulesDestroy(&rules) != 0)
          WriteErrLog(ENG_HANDLER_LOG, ENG_TZ_RULES_FAILED, Step(ex.Name(), "MV_TZRulesDestroy").c_str());
        return Final{0};
      },
      [&](MV_Status st) {
        // A zone name too long for its buffer comes here as a status without the work step having
        // checked base and mode. They are checked now, so with the base closed the client gets
        // CAL_BASE_NOT_OPEN and not the complaint about the name.
        if (st == ENG_STRING_TOO_LONG) st = checked(st);
        std::vector<TrSizeItem> sizes;
        for (const Zone& z : zones) {
          sizes.push_back(TrSizeString(z.key.c_str()));
          sizes.push_back(TrSizeString(z.name.c_str()));
          sizes.push_back(TrSizeString(z.country.c_str()));
          // Two counts plus five values for each rule: a zone with two begin and two end rules
          // takes 2 + 5 * 4 = 22 values of 16 bits. This must match what the callback puts.
          sizes.push_back(TrSizeStruct(I_U16, 2 + 5 * static_cast<std::uint32_t>(z.begin.size() + z.end.size())));
        }
        const std::uint16_t count = static_cast<std::uint16_t>(zones.size());
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        // The count is 16 bits wide in this reply, while the other list replies send 32.
        reply.Item(I_U16, &count);
        reply.Elements(std::move(sizes), static_cast<std::uint32_t>(zones.size()), [&](std::uint32_t i) {
          const Zone& z = zones[i];
          const std::uint16_t nb = static_cast<std::uint16_t>(z.begin.size()),
                              ne = static_cast<std::uint16_t>(z.end.size());
          MV_Status s = reply.Put(TrPutString(z.key.c_str()), TrPutString(z.name.c_str()),
                                  TrPutString(z.country.c_str()), TrPutStruct<I_U16>(&nb),
                                  TrPutStruct<I_U16>(&ne));
          // Begin rules go first and end rules second, as their counts did; the client can tell
          // them apart only by those counts. After a put that fails, the rest is skipped and its
          // status returned.
          for (const auto* list : {&z.begin, &z.end})
            for (const Rule& r : *list)
              for (std::uint16_t v : r.v)
                if (s == 0) s = reply.Put(TrPutStruct<I_U16>(&v));
          return s;
        });
        return reply.Send();
      });
}
