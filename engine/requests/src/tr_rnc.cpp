// The remote-node requests' handlers: each reads its fields, runs its worker
// (rnc_requests.h) on the session and answers.
#include "tr_rnc.h"

#include <cstdint>
#include <new>
#include <vector>

#include "base/log.h"
#include "caldb/status.h"
#include "protocol/kal_requests.h"
#include "protocol/kal_structs.h"
#include "requests/engine.h"
#include "rnc_requests.h"
#include "session_internal.h"

namespace {

// The largest echo a session takes (as the plain echo request's).
constexpr std::uint32_t kEchoMax = 1024 * 1024;
// A text of the daemon's configuration: at most 64 characters.
constexpr std::uint16_t kSncTextBytes = 65;

// Structures of the statistics answer.
enum : std::uint32_t {
  kStatsShort = 313,  // the record without its last word
  kStatsWhole = 317,
  kStatsQueued = 314,
  kStatsGranted = 315,
};

// The fields every remote-node request opens with.
struct RncFields {
  // Read under I_PAGEKIND, ahead of mode and node; the workers take the three values in this same
  // order.
  KalU32 access{};
  KalU32 mode{};
  KalU16 node{};
};

// One daemon text: absent (null), or at most 64 characters.
MV_Status ReadSncText(Decoder& d, char (&buffer)[kSncTextBytes], bool* present) {
  const MV_Status st = d.ReadRaw(TrGetString(buffer, kSncTextBytes));
  // An absent text counts as success but leaves *present untouched, so the caller must start it at
  // false and look there, not at the status, to tell whether a text came.
  if (st == TR_NULL_STRING) return 0;
  // Both failures become the one status that TR_SNC_Configure answers to the requester; other
  // errors pass through unchanged and end its request.
  if (st == TR_STRING_TOO_BIG || st == TR_BAD_STRING) return ENG_STRING_TOO_LONG;
  if (st == 0) *present = true;
  return st;
}

}  // namespace

MV_Status TR_RNC_ServerEcho(Exchange& ex) {
  RncFields f;
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &f.access), TrGetStruct(I_MODE, &f.mode),
                              TrGetStruct(I_NODEID, &f.node), TrGetEnd()};
  // These live outside the lambdas because the three steps share them: decoding fills data, the
  // worker fills echo and position, and the answer sends those two.
  std::vector<std::uint8_t> data, echo;
  std::uint32_t position = 0;
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        // The data comes as one binary item: its size word and its bytes.
        const std::uint32_t left = d.Left();
        // The check comes before the buffer is sized, so the request cannot make the engine
        // allocate more than the limit. It bounds all that is left, size word included: 1048576
        // bytes pass, 1048577 are refused.
        if (left > kEchoMax) {
          WriteErrLogFormat(ENG_HANDLER_LOG, "%s: %u bytes refused, at most %u", ex.Name(), left, kEchoMax);
          return Outcome::Abandon();
        }
        try {
          // The item's own size is not known yet, so the buffer takes the upper bound, everything
          // left in the request.
          data.resize(left);
        } catch (const std::bad_alloc&) {
          WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, Step(ex.Name(), "malloc").c_str());
          return Outcome::End(ENG_NO_MEMORY);
        }
        std::uint32_t got = 0;
        const MV_Status st = d.ReadRaw(TrGetBinary(data.data(), &got, left));
        // These two statuses are answered to the requester as ENG_STRING_TOO_LONG; other read
        // failures end the request with their own status, and TR_ABORTED does so without a log
        // entry.
        if (st == TR_BINARY_TOO_BIG || st == TR_SHORT) return Outcome::Answer(ENG_STRING_TOO_LONG);
        if (st != 0) {
          if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "GetTrDataFVarg").c_str());
          return Outcome::End(st);
        }
        // Cuts the buffer from the upper bound to the bytes really read; otherwise the worker
        // would get zero bytes after the data as if they had been sent.
        data.resize(got);
        return Outcome::Go();
      },
      [&](SessionContext&) {
        return rnc_ServerEcho(KalEngineSession(), f.access.value, f.mode.value, f.node.value, data, &echo,
                              &position);
      },
      [&](MV_Status st) {
        // The answer has the same three items whether or not the worker succeeded; position is 0
        // unless the worker set it.
        return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position),
                      TrPutBinary(echo.data(), static_cast<std::uint32_t>(echo.size())));
      });
}

// The worker reports through `end` whether this session must itself end, and when. The two cases
// take different ways out: one is decided before the answer, the other in the answer step, once
// the reply has been sent.
MV_Status TR_RNC_ServerKill(Exchange& ex) {
  RncFields f;
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &f.access), TrGetStruct(I_MODE, &f.mode),
                              TrGetStruct(I_NODEID, &f.node), TrGetEnd()};
  std::uint32_t position = 0;
  SessionEnd end = SessionEnd::kNo;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        const Call call = Resolved(ex, {});
        const MV_Status st =
            rnc_ServerKill(KalEngineSession(), f.access.value, f.mode.value, f.node.value, &position, &end);
        // Here the worker's own status is dropped and ENG_END_SESSION_KILL takes its place without
        // going through Classify.
        if (end == SessionEnd::kBeforeReply) return Final{ENG_END_SESSION_KILL, true};
        return Final{call.Classify(st)};
      },
      [&](MV_Status st) {
        const MV_Status sent = Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position));
        // The answer goes out first, and only then does the handler return the status that ends
        // the session. A failed send takes precedence and is returned as it is.
        return sent == 0 && end == SessionEnd::kAfterReply ? ENG_END_SESSION_KILL : sent;
      });
}

// The three common fields are the whole request, so there is no decoding step; the answer carries
// only the status and the queue position.
MV_Status TR_RNC_NodeItemsGet(Exchange& ex) {
  RncFields f;
  const TrGetItem fields[] = {TrGetStruct(I_PAGEKIND, &f.access), TrGetStruct(I_MODE, &f.mode),
                              TrGetStruct(I_NODEID, &f.node), TrGetEnd()};
  std::uint32_t position = 0;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) {
        return rnc_NodeItemsGet(KalEngineSession(), f.access.value, f.mode.value, f.node.value, &position);
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st), TrPutStruct<I_U32>(&position)); });
}

MV_Status TR_SNC_ConnectionLifeSet(Exchange& ex) {
  KalU32 mode{}, lifetime{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_U32, &lifetime), TrGetEnd()};
  // Only the worker is passed, with neither a decoding nor an answer step, as the request has
  // nothing after its fixed fields and the worker gives back nothing but a status.
  return Serve(ex, {}, fields, [&](SessionContext&) {
    return rnc_ConnectionLifeSet(KalEngineSession(), mode.value, lifetime.value);
  });
}

MV_Status TR_SNC_Configure(Exchange& ex) {
  KalU32 mode{}, count{}, wait{};
  KalU16 node{};
  // The order on the wire differs from the worker's parameters: count and wait come before the two
  // texts here, while rnc_Configure takes the texts first. A change to either list must keep the
  // pairs matched by name.
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &mode), TrGetStruct(I_NODEID, &node), TrGetStruct(I_U32, &count),
                              TrGetStruct(I_U32, &wait), TrGetEnd()};
  char host[kSncTextBytes] = {};
  char service[kSncTextBytes] = {};
  bool hasHost = false, hasService = false;
  return Serve(
      ex, {}, fields,
      [&](Decoder& d) {
        MV_Status st = ReadSncText(d, host, &hasHost);
        // The service is read only if the host's read succeeded, and an absent host counts as
        // success, so the reading position still stands at the service text.
        if (st == 0) st = ReadSncText(d, service, &hasService);
        if (st == 0 || st == ENG_STRING_TOO_LONG) return st == 0 ? Outcome::Go() : Outcome::Answer(st);
        if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "GetTrDataFVarg").c_str());
        return Outcome::End(st);
      },
      [&](SessionContext&) {
        // A null pointer tells the worker that the text was absent; the zeroed buffer by itself
        // would look like an empty text.
        return rnc_Configure(KalEngineSession(), mode.value, node.value, hasHost ? host : nullptr,
                             hasService ? service : nullptr, count.value, wait.value);
      },
      [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st)); });
}

MV_Status TR_SNC_StatsGet(Exchange& ex) {
  KalU32 selector{};
  const TrGetItem fields[] = {TrGetStruct(I_MODE, &selector), TrGetEnd()};
  // The request code alone picks the record format; a code other than 475 gets the short records.
  const bool whole = ex.Code() == REQ_SNC_StatsGet_475;
  std::uint32_t first = 0, second = 0;
  std::vector<RncStatsEntry> entries;
  std::vector<KalStruct313> shortRecords;
  return Serve(
      ex, {}, fields,
      [&](SessionContext&) { return rnc_StatsGet(KalEngineSession(), selector.value, &first, &second, &entries); },
      [&](MV_Status st) {
        // After a failure no entry is sent: with the list empty, count and the totals below become
        // 0, and the reply holds just the status, first, second and a zero count.
        if (st != 0) entries.clear();
        const auto count = static_cast<std::uint32_t>(entries.size());
        std::uint32_t queued = 0, granted = 0;
        // The reply needs the totals of the queued and granted pairs before its first element is
        // put, so this pass adds them up. It also builds one short record per entry, which keeps
        // shortRecords[i] matched to entries[i].
        for (const RncStatsEntry& e : entries) {
          queued += static_cast<std::uint32_t>(e.queued.size());
          granted += static_cast<std::uint32_t>(e.granted.size());
          KalStruct313 s{};
          std::copy(std::begin(e.record.counters), std::end(e.record.counters), s.counters);
          std::copy(std::begin(e.record.host), std::end(e.record.host), s.host);
          std::copy(std::begin(e.record.service), std::end(e.record.service), s.service);
          // Pointers into this vector are taken only after the loop is done, since growth moves
          // the records.
          shortRecords.push_back(s);
        }
        const std::uint32_t recordId = whole ? kStatsWhole : kStatsShort;
        SizedReply reply(ex);
        reply.Item(I_ERRCODE, &st);
        reply.Item(I_U32, &first);
        reply.Item(I_U32, &second);
        reply.Item(I_U32, &count);
        // The sizes are grouped by structure although the elements go out entry by entry. Two
        // entries with 3 and 1 queued and 0 and 2 granted pairs give 2 records, 4 counts, 4 queued
        // and 2 granted pairs. These figures must match what the callback below puts.
        std::vector<TrSizeItem> sizes = {TrSizeStruct(recordId, count), TrSizeStruct(I_U32, 2 * count),
                                         TrSizeStruct(kStatsQueued, queued), TrSizeStruct(kStatsGranted, granted)};
        reply.Elements(std::move(sizes), count, [&](std::uint32_t i) {
          const RncStatsEntry& e = entries[i];
          const KalU32 counts[2] = {{static_cast<std::uint32_t>(e.queued.size())},
                                    {static_cast<std::uint32_t>(e.granted.size())}};
          const TrPutItem record = whole ? TrPutStruct(kStatsWhole, &e.record)
                                         : TrPutStruct(kStatsShort, &shortRecords[i]);
          // Each entry's two counts precede its pairs, so a reader knows how many of each follow
          // before the next record. The first failing put stops the entry and its status is
          // returned.
          if (MV_Status put = reply.Put(record, TrPutStruct(I_U32, &counts[0]), TrPutStruct(I_U32, &counts[1])))
            return put;
          for (const KalPair32& p : e.queued)
            if (MV_Status put = reply.Put(TrPutStruct(kStatsQueued, &p))) return put;
          for (const KalPair32& p : e.granted)
            if (MV_Status put = reply.Put(TrPutStruct(kStatsGranted, &p))) return put;
          return MV_Status{0};
        });
        return reply.Send();
      });
}
