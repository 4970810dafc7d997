// Attendance selections and their pages.

#include "client/attendsel.h"

#include <string>
#include <vector>

#include "client/status.h"
#include "client_internal.h"

using kalclient::Fail;
using kalclient::Trh;

namespace {

// Asks the engine to select attendances and reads the selected sets back in pages. Each selection
// call lays out a fixed head of mode, values and times and passes it, with its own error texts, to
// SelectIds, which sends head, id count and ids as one request and reads back a set id and a
// count. Selections over items go through ItemSelection first, so a bad list is refused before a
// request is opened. do_AttendEnum takes a set id and fills up to three lists with one page of it.
// The request under way lives in the transaction handle, so its parts must be written in the order
// announced.
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// The texts of one selection over a list of ids.
struct SelectTexts {
  // Covers a null handle and the size calculation as well as the opening of the request.
  const char* request;
  const char* head;
  const char* count;
  const char* id;
  // Goes with the list's own status when the walk stops on anything but its end.
  const char* walk;
  const char* answer;
};

// The answer of a selection.
struct Selected {
  // The places may be null; the value is then dropped.
  std::uint32_t* setId;
  std::uint32_t* count;
  std::uint8_t* flag;  // read only when given
};

// Checks an item list (readable, ids of XItemId) and gives its length;
// no list has length 0.
MV_Status ItemListLength(MV_ListHandle items, const char* call, const char* text, std::uint32_t* n) {
  *n = 0;
  if (items == nullptr) return 0;
  const std::string c = call;
  std::uint32_t size = 0;
  // The list's own status is replaced by KAL_BAD_ITEM_LIST here and in the next check, so only the
  // text tells the two apart.
  if (MV_ListGetIdSize(items, &size) != 0) return Fail(KAL_BAD_ITEM_LIST, c + ": GetListIdSize: Bad item list ");
  if (MV_ListGetElemNum(items, n) != 0) return Fail(KAL_BAD_ITEM_LIST, c + ": Cant get num element" + text);
  // SelectIds reads every id into an XItemId variable, so a list with ids of another size must not
  // get that far. The length in n is already set at this point, but the caller uses it only on
  // success.
  if (size != sizeof(XItemId)) return Fail(KAL_ITEM_LIST_ID_SIZE, c + ": Item List bad id size");
  return 0;
}

// Sends the head items, the number of ids and every id of the list in list
// order, in a request whose size is worked out first; then reads the
// status, the set id, the count and (when asked) the flag byte. The set id
// and count places, when given, are always written.
template <class Id>
MV_Status SelectIds(TrHandle trh, kalclient::RequestCode code, std::span<const TrSizeItem> headSizes,
                    std::span<const TrPutItem> head, MV_ListHandle ids, std::uint32_t n, std::uint32_t idStruct,
                    const SelectTexts& t, const Selected& out) {
  // Both start at 0, so a failure before the answer is read hands out 0 and not an old value.
  std::uint32_t set = 0, count = 0;
  std::uint8_t flag = 0;
  // The lambda gives all failures one way out, so the code after it can write the results
  // whichever step failed.
  const MV_Status st = [&]() -> MV_Status {
    if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, t.request);
    std::uint32_t size = 0, one = 0, word = 0;
    if (MV_Status s = GetTrSizeOfDataFVarg(trh, &size, headSizes)) return Fail(s, t.request);
    // The size of an id comes from the structure table of the handle, not from sizeof(Id), because
    // it is the transmitted form that counts.
    if (MV_Status s = GetTrStructSiz(trh, idStruct, &one)) return Fail(s, t.request);
    if (MV_Status s = GetTrStructSiz(trh, I_U32, &word)) return Fail(s, t.request);
    // The total is the head, one word for the count and n ids; three ids give size + word + 3 *
    // one. The list must not change between the counting of n and the walk below, or the announced
    // size no longer fits.
    if (MV_Status s = kalclient::RequestOpen(trh, code, size + word + n * one)) return Fail(s, t.request);
    if (MV_Status s = PutTrDataFVarg(trh, head)) return Fail(s, t.head);
    if (MV_Status s = PutTrDataF(trh, I_U32, &n)) return Fail(s, t.count);
    Id id{};
    // With n of 0 the walk starts at its end, so a null list is never touched and the engine still
    // receives a count of 0.
    for (MV_Status g = n == 0 ? MV_LIST_END : MV_ListGetFirst(ids, &id, nullptr); g != MV_LIST_END;
         g = MV_ListGetNext(ids, &id, nullptr)) {
      // The request is open and partly written here. It is aborted, since its count already
      // promises more ids than were put.
      if (g != 0) {
        (void)AbortTr(trh);
        return Fail(g, t.walk);
      }
      if (MV_Status s = PutTrDataF(trh, idStruct, &id)) return Fail(s, t.id);
    }
    MV_Status engine = 0;
    // Without a place for the flag the fourth entry is itself the end mark, so reading stops after
    // the count.
    const TrGetItem answer[] = {TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_SETID, &set),
                                TrGetStruct<I_U32>(&count),
                                out.flag != nullptr ? TrGetStruct<I_U8>(&flag) : TrGetEnd(), TrGetEnd()};
    if (MV_Status s = kalclient::ResponseGet(trh, std::span<const TrGetItem>(answer))) return Fail(s, t.answer);
    // The engine's own status goes back as it came, without a text; the texts above belong to
    // failures on the client's side.
    return engine;
  }();
  if (out.setId != nullptr) *out.setId = set;
  if (out.count != nullptr) *out.count = count;
  // Unlike the set id and the count, the flag keeps the caller's value after any failure.
  if (out.flag != nullptr && st == 0) *out.flag = flag;
  return st;
}

// The head of the selections over items: mode, three values, and times.
MV_Status ItemSelection(TrHandle trh, kalclient::RequestCode code, const char* call, const char* listText,
                        std::span<const TrSizeItem> sizes, std::span<const TrPutItem> head, MV_ListHandle items,
                        const SelectTexts& t, const Selected& out) {
  std::uint32_t n = 0;
  if (MV_Status st = ItemListLength(items, call, listText, &n)) {
    // SelectIds is not reached on this path, so the count is cleared here. The set id keeps what
    // the caller had in it.
    if (out.count != nullptr) *out.count = 0;
    return st;
  }
  return SelectIds<XItemId>(trh, code, sizes, head, items, n, I_XITEMID, t, out);
}

}  // namespace

MV_Status do_AttendSelect(TrHandle trh, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                          std::uint32_t start, std::uint32_t end, MV_ListHandle items, std::uint32_t* setId,
                          std::uint32_t* count) {
  // Tested ahead of the list, so a null handle is what gets reported when both are bad. The count
  // becomes 0 and the set id is left alone.
  if (trh == TR_NULL) {
    if (count != nullptr) *count = 0;
    return Fail(KAL_NULL_HANDLE, "do_AttendSelect: transaction handle NULL");
  }
  // Must describe the same items as the head below: one mode, three words, two times. A value
  // added to one has to be added to the other, as the request size is worked out from this table.
  const TrSizeItem sizes[] = {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 3), TrSizeStruct(I_TIME, 2), {}};
  const TrPutItem head[] = {TrPutStruct(I_MODE, &mode),
                            TrPutStruct<I_U32>(&v1),
                            TrPutStruct<I_U32>(&v2),
                            TrPutStruct<I_U32>(&v3),
                            TrPutStruct(I_TIME, &start),
                            TrPutStruct(I_TIME, &end),
                            TrPutEnd()};
  static constexpr SelectTexts kTexts{"do_AttendSelect: PutTrRequest error",
                                      "do_AttendSelect: error PutTrDataFVarg(...)",
                                      "do_AttendSelect: PutTrDataF( NumItemIds )",
                                      "do_AttendSelect: PutTrDataF( xItemId )",
                                      "do_AttendSelect: item list error on get next",
                                      "do_AttendSelect: GetTrResponseVarg()"};
  // The "." completes a list message, as in "AtendSelect: Cant get num element.". No place for a
  // flag is passed, so none is read from the answer.
  return ItemSelection(trh, REQ_dbAttendSelect, "AtendSelect", ".", sizes, head, items, kTexts,
                       {setId, count, nullptr});
}
// Takes the handle from the base access and leaves all checks to do_AttendSelect.
MV_Status AttendSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                       std::uint32_t start, std::uint32_t end, MV_ListHandle items, std::uint32_t* setId,
                       std::uint32_t* count) {
  return do_AttendSelect(Trh(ba), mode, v1, v2, v3, start, end, items, setId, count);
}

// The wider selection: two node ids, four times and one more value, with a flag byte in the
// answer. Here v1 to v3 travel as I_MASK, while do_AttendSelect sends its three values as I_U32.
MV_Status do_AttendSelectExt(TrHandle trh, const KalAttendSelectExt& q, MV_ListHandle items, std::uint32_t* setId,
                             std::uint32_t* count, std::uint8_t* flag) {
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_AttendSelectExt: transaction handle NULL");
  // Eleven items in all, 1 + 3 + 2 + 4 + 1, in the same order as the entries of the head.
  const TrSizeItem sizes[] = {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_MASK, 3), TrSizeStruct(I_NODEID, 2),
                              TrSizeStruct(I_TIME, 4), TrSizeStruct(I_U32, 1),  {}};
  const TrPutItem head[] = {TrPutStruct(I_MODE, &q.mode),    TrPutStruct(I_MASK, &q.v1),
                            TrPutStruct(I_MASK, &q.v2),      TrPutStruct(I_MASK, &q.v3),
                            TrPutStruct(I_NODEID, &q.nodeA), TrPutStruct(I_NODEID, &q.nodeB),
                            TrPutStruct(I_TIME, &q.time[0]), TrPutStruct(I_TIME, &q.time[1]),
                            TrPutStruct(I_TIME, &q.time[2]), TrPutStruct(I_TIME, &q.time[3]),
                            TrPutStruct<I_U32>(&q.value),    TrPutEnd()};
  // The count and the ids share one text, so a failed put does not tell which of the two it was.
  static constexpr SelectTexts kTexts{"do_AttendSelectExt: PutTrRequest",
                                      "do_AttendSelectExt: PutTrDataFVarg",
                                      "do_AttendSelectExt: PutTrDataF",
                                      "do_AttendSelectExt: PutTrDataF",
                                      "do_AttendSelectExt: MV_ListGetNext",
                                      "do_AttendSelectExt: GetTrResponseVarg"};
  // Results are handed out only without a failure.
  std::uint32_t set = 0, n = 0;
  std::uint8_t f = 0;
  // The results go to locals first because SelectIds writes set id and count even when it fails.
  const MV_Status st = ItemSelection(trh, REQ_dbAttendSelect_469, "AttendSelectExt", "", sizes, head, items,
                                     kTexts, {&set, &n, &f});
  if (st == 0) {
    if (setId != nullptr) *setId = set;
    if (count != nullptr) *count = n;
    if (flag != nullptr) *flag = f;
  }
  return st;
}
// Packs its arguments into the query structure. nodeB comes before nodeA in this parameter list,
// although nodeA is sent first; both are 16-bit numbers, so a caller that swaps them still
// compiles.
MV_Status AttendSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                          std::uint16_t nodeB, std::uint16_t nodeA, std::uint32_t t1, std::uint32_t t2,
                          std::uint32_t t3, std::uint32_t t4, MV_ListHandle items, std::uint32_t value,
                          std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag) {
  KalAttendSelectExt q;
  q.mode = mode;
  q.v1 = v1;
  q.v2 = v2;
  q.v3 = v3;
  q.nodeA = nodeA;
  q.nodeB = nodeB;
  q.time[0] = t1;
  q.time[1] = t2;
  q.time[2] = t3;
  q.time[3] = t4;
  q.value = value;
  return do_AttendSelectExt(Trh(ba), q, items, setId, count, flag);
}

// Like do_AttendSelect but with four times and a request code of its own.
MV_Status AttendSelectByReminders(BaseAccess* ba, std::uint32_t mode, std::uint32_t v1, std::uint32_t v2,
                                  std::uint32_t v3, std::uint32_t t1, std::uint32_t t2, std::uint32_t t3,
                                  std::uint32_t t4, MV_ListHandle items, std::uint32_t* setId,
                                  std::uint32_t* count) {
  const TrSizeItem sizes[] = {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 3), TrSizeStruct(I_TIME, 4), {}};
  const TrPutItem head[] = {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&v1),  TrPutStruct<I_U32>(&v2),
                            TrPutStruct<I_U32>(&v3),    TrPutStruct(I_TIME, &t1), TrPutStruct(I_TIME, &t2),
                            TrPutStruct(I_TIME, &t3),   TrPutStruct(I_TIME, &t4), TrPutEnd()};
  static constexpr SelectTexts kTexts{"AttendSelectByReminders: PutTrRequest error",
                                      "AttendSelectByReminders: error PutTrDataFVarg(...)",
                                      "AttendSelectByReminders: PutTrDataF( NumItemIds )",
                                      "AttendSelectByReminders: PutTrDataF( xItemId )",
                                      "AttendSelectByReminders: MV_ListGetNext",
                                      "AttendSelectByReminders: GetTrResponseVarg()"};
  // The handle is tested only inside SelectIds, after the list, so a bad item list is reported
  // ahead of a null handle.
  return ItemSelection(Trh(ba), REQ_dbAttendSelectByReminders, "AtendSelectByReminders", ".", sizes, head, items,
                       kTexts, {setId, count, nullptr});
}

// Selects by event instances. No list at all is accepted and sends a count of 0, but a list that
// is given must hold at least one id. When a list check fails, set id and count are left
// untouched.
MV_Status AttendSelectForEvInst(BaseAccess* ba, std::uint32_t mode, MV_ListHandle instances, std::uint32_t v1,
                                std::uint32_t v2, std::uint32_t* setId, std::uint32_t* count) {
  std::uint32_t n = 0;
  if (instances != nullptr) {
    std::uint32_t size = 0;
    if (MV_ListGetIdSize(instances, &size) != 0)
      return Fail(KAL_INSTANCE_LIST, "AttendSelectForEvInst: MV_ListGetIdSize");
    if (MV_ListGetElemNum(instances, &n) != 0)
      return Fail(KAL_INSTANCE_LIST, "AttendSelectForEvInst: MV_ListGetElemNum");
    // The walk in SelectIds reads into an XInstanceId, so the ids must have exactly that size.
    if (size != sizeof(XInstanceId))
      return Fail(KAL_INSTANCE_LIST_ID_SIZE, "AttendSelectForEvInst: (Size != sizeof(KALAPI_XEVINSTID))");
    if (n == 0) return Fail(KAL_INSTANCE_LIST_EMPTY, "AttendSelectForEvInst: ( NumIds == 0 )");
  }
  const TrSizeItem sizes[] = {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_U32, 2), {}};
  const TrPutItem head[] = {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&v1), TrPutStruct<I_U32>(&v2),
                            TrPutEnd()};
  static constexpr SelectTexts kTexts{"AttendSelectForEvInst: PutTrRequest",
                                      "AttendSelectForEvInst: PutTrDataFVarg(...)",
                                      "AttendSelectForEvInst: PutTrDataF( NumIds )",
                                      "AttendSelectForEvInst: PutTrDataF(xEvInstId)",
                                      "AttendSelectForEvInst: error on get next",
                                      "AttendSelectForEvInst: GetTrResponseVarg()"};
  std::uint32_t set = 0;
  // Goes straight to SelectIds, because ItemSelection would test the list for XItemId. From here
  // on the set id and the count are written even on failure.
  const MV_Status st = SelectIds<XInstanceId>(Trh(ba), REQ_dbAttendSelectForEvInsts, sizes, head, instances, n,
                                              I_XINSTANCEID, kTexts, {&set, count, nullptr});
  if (setId != nullptr) *setId = set;
  return st;
}

// Reads one page of a set into the lists the caller asks for. The pointers end and minVol are
// written without a test, so both must be valid.
MV_Status do_AttendEnum(TrHandle trh, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                        std::uint32_t pageSize, MV_ListHandle* events, MV_ListHandle* instances,
                        MV_ListHandle* attendances, std::uint8_t* end, std::uint32_t* minVol) {
  static constexpr const char* kCall = "do_AttendEnum";
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "do_AttendEnum: transaction handle NULL");
  // One result list: where its handle goes, how it is created, and what is reported when that
  // fails.
  struct Part {
    MV_ListHandle* place;
    MV_Status (*make)(MV_ListHandle*);
    MV_Status failure;
    const char* text;
  };
  const Part parts[3] = {{events, EventListCreate, KAL_EVENT_LIST, "Can't Create Event list"},
                         {instances, EventInstanceListCreate, KAL_EVENT_LIST, "Can't Create Instance list"},
                         {attendances, EventAttendListCreate, KAL_ATTEND_LIST, "Can't Create Attendance list"}};
  // Marks the lists created by this call, so that a failure can be undone without taking the
  // caller's own lists.
  bool made[3] = {false, false, false};
  auto drop = [&] {
    for (int i = 0; i < 3; ++i) kalclient::DropCreated(parts[i].place, made[i]);
  };
  for (int i = 0; i < 3; ++i) {
    const Part& p = parts[i];
    // A null place means the list is not wanted; a handle already there is the caller's own list
    // and is filled as it is.
    if (p.place == nullptr || *p.place != nullptr) continue;
    // Suppose the attendance list cannot be created: made is then {true, true, false}, and the
    // drop concerns the first two lists.
    if (p.make(p.place) != 0) {
      *p.place = nullptr;
      drop();
      return Fail(p.failure, T(kCall, p.text));
    }
    made[i] = true;
  }
  std::uint32_t vol = 0;
  std::uint8_t ended = 0;
  MV_Status engine = 0;
  // A list that is not wanted goes in as a null handle. Volume, end mark and engine status come
  // back in locals, so the caller's places change only in the branches below.
  const MV_Status st = kalclient::PageRead(trh, REQ_dbAttendEnum, kCall, {step, mode, setId, pageSize},
                                           events != nullptr ? *events : nullptr,
                                           instances != nullptr ? *instances : nullptr,
                                           attendances != nullptr ? *attendances : nullptr, &vol, &ended, &engine);
  if (st == 0) {
    *end = ended;
    return 0;
  }
  // Comparing with engine makes sure the code is the engine's answer and not a failure of the
  // client's own reading. The volume that came with it is kept for the caller's next try.
  if (st == CAL_RD_PAGE_TOO_SMALL && engine == st) {
    *minVol = vol;
    // Every wanted list goes, the caller's own too: the page is to be asked again.
    for (const Part& p : parts)
      if (p.place != nullptr && *p.place != nullptr) {
        (void)MV_ListDestroy(p.place);
        *p.place = nullptr;
      }
    // The end mark stays untouched here, as the page has not been delivered yet.
    return st;
  }
  // After any other failure only the lists made here are dropped, and the end mark is set to 1 so
  // that a loop over pages stops.
  drop();
  *end = 1;
  return st;
}

// Keeps the volume for a page that was too small in the base access itself.
MV_Status AttendEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                     std::uint32_t pageSize, MV_ListHandle* events, MV_ListHandle* instances,
                     MV_ListHandle* attendances, std::uint8_t* end) {
  // Needed before the call, because both the handle and the address of minVol are taken from ba.
  if (ba == nullptr) return Fail(KAL_NULL_HANDLE, "do_AttendEnum: transaction handle NULL");
  return do_AttendEnum(ba->trh, step, mode, setId, pageSize, events, instances, attendances, end, &ba->minVol);
}
