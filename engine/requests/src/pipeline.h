// The one request pipeline. A handler is given an Exchange, never the
// transport: it names the request's fields (and, where the request carries
// more, a decode step over a Decoder: counted lists, stream bodies, raw
// bytes), its one calendar-layer operation over the session and the decoded
// values, and its answer (fixed items, sized lists, trailing stream bytes).
// The pipeline reads, answers a refused request or a text that did not fit
// without the operation, classifies the operation's status, answers, and
// drops the streams the request uploaded but the operation did not take.
// Everything here runs on the session's own thread and blocks on its
// transport.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/status.h"
#include "caldb/context.h"
#include "caldb/status.h"
#include "protocol/tr.h"
#include "protocol/tr_items.h"
#include "schema/records.h"
#include "pipeline_body.h"

struct Request;
class Exchange;

// The one handler form: everything a handler does goes through its Exchange.
using RequestForm = MV_Status (*)(Exchange& ex);

// What a request row serves its code with: an operation of the one form;
// empty: the unknown-code path. Nothing else can be bound to a row.
class Handler {
 public:
  constexpr Handler() = default;
  constexpr Handler(std::nullptr_t) {}
  constexpr Handler(RequestForm form) : form_(form) {}

  // Whether the code is served (through the pipeline's one form).
  [[nodiscard]] bool OneForm() const { return form_ != nullptr; }
  // Serves the request on `trh` (its row found by its code).
  [[nodiscard]] MV_Status operator()(TrHandle trh) const;

  friend constexpr bool operator==(const Handler&, const Handler&) = default;
  friend constexpr bool operator==(const Handler& h, std::nullptr_t) { return h.form_ == nullptr; }

 private:
  RequestForm form_ = nullptr;
};

// One request being served: its row, the session, what it uploaded. The
// transport stays inside the pipeline's own files.
class Exchange {
 public:
  Exchange(TrHandle trh, const Request& row);
  // Drops the uploads no operation took (see Uploaded).
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  [[nodiscard]] SessionContext& Context() const;
  [[nodiscard]] const Request& Row() const { return *row_; }
  // The code being served (codes that share a handler differ in fields).
  [[nodiscard]] std::uint32_t Code() const;
  // The first word of the handler's log lines.
  [[nodiscard]] const char* Name() const { return name_.c_str(); }
  void Rename(const char* handler) { name_ = handler; }
  // The connection the request came over (who the peer is).
  [[nodiscard]] const TrnDesc* Connection() const;
  // The transport's description of a structure (its host and transfer forms).
  [[nodiscard]] MV_Status StructInfo(std::uint32_t structId, TrStructDesc* desc) const;
  // The status the dispatcher answers in place of the operation; 0: admitted.
  [[nodiscard]] MV_Status Refusal() const;

  // A stream the request uploaded: dropped (STREAMOP deleting, a failure
  // logged "<handler>: LockStreamDelete") when the request ends, unless the
  // operation took it (Serve keeps the uploads of an operation that answered 0).
  void Uploaded(std::uint32_t id);
  void KeepUploads() { uploads_.clear(); }
  // Drops the uploads now (a request whose answer must follow the drop).
  void DropUploads();

 private:
  friend struct PipelineAccess;
  TrHandle trh_;
  const Request* row_;
  std::string name_;
  std::vector<std::uint32_t> uploads_;
};

SessionContext& Ctx(Exchange& ex);

// How a decode step ends.
class Outcome {
 public:
  // All is read: the operation runs.
  static Outcome Go() { return Outcome(0, false); }
  // The request is answered with `st` in place of the operation; what is left
  // of its data is discarded first.
  static Outcome Answer(MV_Status st) { return Outcome(st, false); }
  // The request ends unanswered with `st` (the transport's failure, already
  // logged where it happened).
  static Outcome End(MV_Status st) { return Outcome(st, true); }
  // The rest of the request is discarded and the transaction abandoned: the
  // client gets no answer, the session goes on.
  static Outcome Abandon() { return Outcome(0, true, true, true); }
  // A read's status as the decode step's end: 0 goes on, ENG_STRING_TOO_LONG
  // is answered (the rest was read), anything else ends the request.
  static Outcome Of(MV_Status read) {
    if (read == 0) return Go();
    return read == ENG_STRING_TOO_LONG ? Outcome(read, false, false) : End(read);
  }

  [[nodiscard]] MV_Status Status() const { return st_; }
  [[nodiscard]] bool Ends() const { return ends_; }
  [[nodiscard]] bool Drains() const { return drains_; }
  [[nodiscard]] bool Abandons() const { return abandons_; }

 private:
  Outcome(MV_Status st, bool ends, bool drains = true, bool abandons = false)
      : st_(st), ends_(ends), drains_(drains), abandons_(abandons) {}
  MV_Status st_;
  bool ends_;
  bool drains_;
  bool abandons_;
};

// The reading of what a request carries after its fixed fields.
class Decoder {
 public:
  explicit Decoder(Exchange& ex) : ex_(ex) {}

  // Reads the items (see ReadFields for the statuses).
  [[nodiscard]] MV_Status Read(std::span<const TrGetItem> items, bool textMayBeMissing = false);
  template <class... I>
  [[nodiscard]] MV_Status Read(const I&... items) {
    const TrGetItem list[] = {items..., TrGetEnd()};
    return Read(std::span<const TrGetItem>(list));
  }
  // Reads the items as they come, without logging or mapping the transport's
  // status (a text that may be absent, a field whose failure the handler
  // answers itself).
  [[nodiscard]] MV_Status ReadRaw(std::span<const TrGetItem> items);
  template <class... I>
  [[nodiscard]] MV_Status ReadRaw(const I&... items) {
    const TrGetItem list[] = {items..., TrGetEnd()};
    return ReadRaw(std::span<const TrGetItem>(list));
  }
  // Reads up to *bytes raw bytes into `into`; *bytes: how many came. The
  // transport's failure is returned unlogged.
  [[nodiscard]] MV_Status Bytes(void* into, std::uint32_t* bytes);
  // A stream body (a u32 size and that many bytes) stored as a new stream
  // owned by STREAMOP of the local node, `changer` recorded as the uploader;
  // *id is 0 for an empty body and on failure. A stored body is the
  // exchange's upload (see Exchange::Uploaded).
  [[nodiscard]] MV_Status Body(kalvor::XItemId changer, std::uint32_t* id, BodyRead* outcome);
  // Discards what is left of the request's data.
  [[nodiscard]] MV_Status Drain();

  // The bytes of the request's data not read yet.
  [[nodiscard]] std::uint32_t Left() const;
  // The request's whole data size, and the protocol's block size.
  [[nodiscard]] std::uint32_t Size() const;
  [[nodiscard]] std::uint32_t BlockSize() const;
  [[nodiscard]] Exchange& Ex() { return ex_; }

 private:
  Exchange& ex_;
};

// A status the operation has classified itself (logged where it arose):
// the pipeline answers it as it is; with `ends`, the request ends there
// unanswered (what the operation needed could not be had at all).
struct Final {
  MV_Status st;
  bool ends = false;
};

// What one request asks of the calendar layer: the handler's name, the
// operation's name and the statuses the operation may answer besides 0; any
// other is logged and answered as the generic failure. Left out (null), the
// handler's and operation's names and the statuses are the request row's.
struct Call {
  const char* handler = nullptr;
  const char* operation = nullptr;
  std::span<const MV_Status> expected = {};
  bool textMayBeMissing = false;  // the fields' one text may be missing (see ReadFields)

  [[nodiscard]] MV_Status Classify(MV_Status st) const;
};

// A status outside the handler's expected list (0 always is in it) is logged
// with the handler's and operation's names and becomes the generic failure.
[[nodiscard]] MV_Status Classify(MV_Status st, std::span<const MV_Status> expected, const char* handler,
                                 const char* operation);

// The pipeline's steps that Serve strings together.
// The call with the names and statuses it leaves out taken from the row;
// renames the exchange after the handler the call names.
[[nodiscard]] Call Resolved(Exchange& ex, const Call& call);
[[nodiscard]] MV_Status FieldsRead(Exchange& ex, const Call& call, std::span<const TrGetItem> fields);
[[nodiscard]] MV_Status RefusedFieldsRead(Exchange& ex, std::span<const TrGetItem> fields);
[[nodiscard]] MV_Status ExchangeDrain(Exchange& ex);
// Discards the rest of the request and abandons the transaction.
[[nodiscard]] MV_Status AbandonRest(Exchange& ex);

namespace pipeline_detail {
struct NoDecode {
  Outcome operator()(Decoder&) const { return Outcome::Go(); }
};
template <class Op>
Final RunOp(const Call& call, Op& op, SessionContext& ctx) {
  if constexpr (std::is_same_v<std::invoke_result_t<Op&, SessionContext&>, Final>) {
    return op(ctx);
  } else {
    return Final{call.Classify(op(ctx))};
  }
}
}  // namespace pipeline_detail

// The form of every request: a refused request reads its fields as far as
// they come, its rest discarded, and answers its refusal without the
// operation; otherwise the fields are read, then `decode` reads the rest;
// unless a text did not fit (ENG_STRING_TOO_LONG) or the decode step answers
// or ends the request, the operation runs and its status is classified (a
// `Final` status is taken as it is); the answer is `reply(status)`; the
// uploads are kept when the operation answered 0 and dropped otherwise. A
// failure of the read itself is the session's business and goes back
// unanswered.
template <class Decode, class Op, class Reply>
[[nodiscard]] MV_Status Serve(Exchange& ex, const Call& call, std::span<const TrGetItem> fields, Decode&& decode,
                              Op&& op, Reply&& reply) {
  const Call named = Resolved(ex, call);
  if (const MV_Status refused = ex.Refusal()) {
    if (MV_Status st = RefusedFieldsRead(ex, fields)) return st;
    return reply(refused);
  }
  MV_Status st = FieldsRead(ex, named, fields);
  if (st != 0 && st != ENG_STRING_TOO_LONG) return st;
  bool ran = false;
  if (st == 0) {
    Decoder d(ex);
    const Outcome decoded = decode(d);
    if (decoded.Abandons()) return AbandonRest(ex);
    if (decoded.Ends()) return decoded.Status();
    if (decoded.Status() != 0 && decoded.Drains()) {
      if (MV_Status drained = ExchangeDrain(ex)) return drained;
    }
    st = decoded.Status();
    if (st == 0) {
      const Final done = pipeline_detail::RunOp(named, op, ex.Context());
      if (done.ends) return done.st;
      st = done.st;
      ran = true;
    }
  }
  const MV_Status sent = reply(st);
  if (ran && st == 0) ex.KeepUploads();
  ex.DropUploads();
  return sent;
}
template <class Op, class Reply>
[[nodiscard]] MV_Status Serve(Exchange& ex, const Call& call, std::span<const TrGetItem> fields, Op&& op,
                              Reply&& reply) {
  return Serve(ex, call, fields, pipeline_detail::NoDecode{}, std::forward<Op>(op), std::forward<Reply>(reply));
}

// Answers code 2 with the items; a failure is logged with the handler's name
// and step and returned (TR_ABORTED unlogged).
[[nodiscard]] MV_Status AnswerItems(Exchange& ex, std::span<const TrPutItem> items,
                                    const char* step = "PutTrResponseVarg");
template <class... I>
[[nodiscard]] MV_Status Answer(Exchange& ex, const I&... items) {
  const TrPutItem list[] = {items..., TrPutEnd()};
  return AnswerItems(ex, std::span<const TrPutItem>(list));
}
// The same for the requests whose answer is the status alone.
template <class Op>
[[nodiscard]] MV_Status Serve(Exchange& ex, const Call& call, std::span<const TrGetItem> fields, Op&& op) {
  return Serve(ex, call, fields, std::forward<Op>(op),
               [&](MV_Status st) { return Answer(ex, TrPutStruct<I_ERRCODE>(&st)); });
}
// The answer of raw bytes as the request's data came (an echo).
[[nodiscard]] MV_Status AnswerBytes(Exchange& ex, std::span<const std::uint8_t> bytes);
// Abandons the transaction: the client gets no answer to it.
[[nodiscard]] MV_Status Abandon(Exchange& ex);
// Drains a request whose buffers could not be had and answers the generic
// failure with the zeroed results; the session goes on.
[[nodiscard]] MV_Status NoMemory(Exchange& ex, std::span<const TrPutItem> zeroed);

// Reads the piece of a stream at `offset` into `into`; `*read` bytes came.
using PieceReader = std::function<MV_Status(std::uint32_t offset, std::span<std::byte> into, std::uint32_t* read)>;

// An answer sized whole before its header goes out: fixed items, texts and
// lists, in the order they are added, then trailing stream bytes. The items
// point at values that live until Send. A failure after the header has gone
// out is logged and the transaction abandoned.
class SizedReply {
 public:
  explicit SizedReply(Exchange& ex);
  template <class T>
  void Item(std::uint32_t structId, const T* value) {
    Part p;
    p.structId = structId;
    p.item = TrPutStruct(structId, value);
    parts_.push_back(std::move(p));
  }
  // A text item (null: absent).
  void Text(const char* text);
  // `count` structures `structId`, the i-th sent by `put(i)` through Put.
  void Elements(std::uint32_t structId, std::uint32_t count, std::function<MV_Status(std::uint32_t)> put);
  // `count` elements whose sizes `sizes` gives item by item (texts, mixed
  // structures), the i-th sent by `put(i)` through Put.
  void Elements(std::vector<TrSizeItem> sizes, std::uint32_t count, std::function<MV_Status(std::uint32_t)> put);
  // The items of one element.
  [[nodiscard]] MV_Status Put(std::span<const TrPutItem> items);
  template <class... I>
  [[nodiscard]] MV_Status Put(const I&... items) {
    const TrPutItem list[] = {items..., TrPutEnd()};
    return Put(std::span<const TrPutItem>(list));
  }
  // `size` stream bytes after everything else, their size word right before
  // them, each piece read by `readPiece` (a piece that cannot be read, or
  // comes back empty, abandons the transaction).
  void Trailing(std::uint32_t size, PieceReader readPiece);
  // The trailing bytes' size word goes here, among the items, instead.
  void TrailingSizeHere();
  // Sends everything: the header of the whole size, the parts, then the
  // trailing stream bytes.
  [[nodiscard]] MV_Status Send();

 private:
  struct Part {
    std::uint32_t structId = 0;
    TrPutItem item{};
    std::uint32_t count = 0;
    std::function<MV_Status(std::uint32_t)> put;  // set: a list part
    bool sizedApart = false;                      // a part sized by `sizes`, not by its structure
    std::vector<TrSizeItem> sizes;
    bool trailingSize = false;  // the trailing bytes' size word (sized with them)
  };
  TrHandle trh_;
  const char* handler_;
  std::vector<Part> parts_;
  bool trailing_ = false;
  std::uint32_t trailingSize_ = 0;
  PieceReader readPiece_;
};
