// What the security, task, note and project handlers share: the answer of a
// selection, and the page of a result set built through a list that the
// operation fills (status, count, the records and the end flag, the flag
// before or after the records).
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>

#include "base/log.h"
#include "base/mv_list.h"
#include "caldb/status.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "session_internal.h"

// Status, set id and count; both 0 after a failure.
inline MV_Status AnswerSetAndCount(Exchange& ex, MV_Status st, std::uint32_t setId, std::uint32_t count) {
  const KalU32 set{st == 0 ? setId : 0}, n{st == 0 ? count : 0};
  return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct(I_SETID, &set), TrPutStruct(I_U32, &n));
}

// The operation of a page: enumeration type, mode, set id, maximum count, the
// list to fill, the count and end flag.
using PageOp = MV_Status (*)(SessionContext&, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             MV_ListHandle, std::uint32_t*, bool*);

// How a page is answered and what its operation may refuse.
struct PageShape {
  bool endFirst = false;      // the end flag goes before the records
  bool recordsAsIds = false;  // the operation appends whole records as list ids, without data
  bool rightChecked = false;  // the operation may refuse the caller (CAL_NO_RIGHT)
  // Turns a member's stored form into its wire form in place before it is
  // sent; a failure (logged there) abandons the answer.
  MV_Status (*encode)(Exchange& ex, void* member) = nullptr;
};

// The statuses of a page's operation; the refusal counts as expected only
// where the operation checks a right.
inline std::span<const MV_Status> PageExpected(const PageShape& shape) {
  static constexpr MV_Status kExpected[] = {CAL_BASE_NOT_OPEN,    CAL_BAD_MODE,    CAL_BAD_PAGE_TYPE,
                                            CAL_PAGE_NOT_STARTED, CAL_NO_SUCH_SET, CAL_WRONG_SET_CLASS,
                                            CAL_ZERO_PAGE,        CAL_NO_RIGHT};
  return std::span<const MV_Status>(kExpected, std::size(kExpected) - (shape.rightChecked ? 0 : 1));
}

// The list holds `Id` identities and `Rec` records, which travel as `Wire`
// (the same layout) under structure `structId`. A list that cannot be made is
// answered as the generic failure with a count and end flag of 0.
template <class Id, class Rec, class Wire>
[[nodiscard]] MV_Status ServePage(Exchange& ex, const char* operation, std::uint32_t structId, PageShape shape,
                                  PageOp op) {
  static_assert(sizeof(Rec) == sizeof(Wire));
  KalU32 callType{}, mode{}, setId{}, maxCount{};
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &callType), TrGetStruct(I_MODE, &mode),
                              TrGetStruct(I_SETID, &setId), TrGetStruct(I_U32, &maxCount), TrGetEnd()};
  // The list is the answer's: destroyed once it has gone out.
  struct OwnedList {
    MV_ListHandle list = nullptr;
    ~OwnedList() {
      if (list != nullptr) (void)MV_ListDestroy(&list);  // the answer is what the caller sees
    }
  } owned;
  std::uint32_t count = 0;
  bool ended = false;
  return Serve(
      ex, {nullptr, operation, PageExpected(shape)}, fields,
      [&](SessionContext& ctx) {
        MV_ListHandle& list = owned.list;
        const MV_Status made = shape.recordsAsIds
                                   ? MV_ListCreate(&list, sizeof(Rec), 0, 0, nullptr, nullptr)
                                   : MV_ListCreate(&list, sizeof(Id), sizeof(Rec), 0, nullptr, nullptr);
        if (made != 0) {
          list = nullptr;
          WriteErrLog(ENG_HANDLER_LOG, CAL_FAILED, Step(ex.Name(), "MV_ListCreate").c_str());
          return Final{CAL_FAILED};
        }
        return Final{
            Classify(op(ctx, callType.value, mode.value, setId.value, maxCount.value, list, &count, &ended),
                     PageExpected(shape), ex.Name(), operation)};
      },
      [&](MV_Status st) {
        const KalU32 n{st == 0 ? count : 0};
        const KalU8 end{static_cast<std::uint8_t>(st == 0 && ended ? 1 : 0)};
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &n);
        if (shape.endFirst) reply.Item(I_U8, &end);
        reply.Elements(structId, n.value, [&](std::uint32_t i) {
          Rec rec{};
          void* asId = shape.recordsAsIds ? &rec : nullptr;
          void* asData = shape.recordsAsIds ? nullptr : &rec;
          const MV_Status g = i == 0 ? MV_ListGetFirst(owned.list, asId, asData)
                                     : MV_ListGetNext(owned.list, asId, asData);
          if (g != 0) return g;
          Wire out{};
          std::memcpy(&out, &rec, sizeof out);
          if (shape.encode != nullptr) {
            if (MV_Status w = shape.encode(ex, &out)) return w;
          }
          return reply.Put(TrPutStruct(structId, &out));
        });
        if (!shape.endFirst) reply.Item(I_U8, &end);
        return reply.Send();
      });
}
template <class Id, class Rec, class Wire>
[[nodiscard]] MV_Status ServePage(Exchange& ex, const char* operation, std::uint32_t structId, bool endFirst,
                                  PageOp op) {
  return ServePage<Id, Rec, Wire>(ex, operation, structId, PageShape{endFirst}, op);
}
