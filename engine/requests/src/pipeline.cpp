// The one request pipeline: the exchange a handler is given, the decoder of
// what a request carries, the answers, and the clean-up of uploads.
#include "pipeline.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "base/log.h"
#include "caldb/status.h"
#include "protocol/kal_requests.h"
#include "requests/engine.h"
#include "pipeline_transport.h"
#include "session_internal.h"

// The transport of an exchange, for the pipeline's own steps.
struct PipelineAccess {
  // Exchange names this struct as a friend, which lets the functions here reach the handle without
  // a public accessor that handlers could use.
  static TrHandle Of(const Exchange& ex) { return ex.trh_; }
};

namespace {

TrHandle Transport(const Exchange& ex) { return PipelineAccess::Of(ex); }

// The name a row's handler logs with unless the handler names itself.
std::string RowName(const Request& row) {
  // The contract row's handler name wins, then the request row's log name, and last "TR_" with the
  // row's name, so a row named X logs as TR_X.
  const KalRequestRow* contract = KalRequestRowFind(row.code);
  if (contract != nullptr && contract->handler != nullptr) return contract->handler;
  if (row.logName != nullptr) return row.logName;
  return std::string("TR_") + (row.name != nullptr ? row.name : "");
}

}  // namespace

// The code must have a request row and the handler a form (see OneForm), because both are used
// here without a test.
MV_Status Handler::operator()(TrHandle trh) const {
  const Request* row = RequestFind(trh->trcode);
  // The exchange lives exactly as long as the call, so uploads still on its list are dropped when
  // the form returns, whichever way it ends.
  Exchange ex(trh, *row);
  return form_(ex);
}

Exchange::Exchange(TrHandle trh, const Request& row) : trh_(trh), row_(&row), name_(RowName(row)) {}

// Covers the early returns of Serve; after its normal end the list is already empty and this does
// nothing.
Exchange::~Exchange() { DropUploads(); }

SessionContext& Exchange::Context() const { return Ctx(trh_); }

std::uint32_t Exchange::Code() const { return row_->code; }

const TrnDesc* Exchange::Connection() const { return trh_->sfd; }

MV_Status Exchange::StructInfo(std::uint32_t structId, TrStructDesc* desc) const {
  return GetTrStructInfo(trh_, structId, desc);
}

MV_Status Exchange::Refusal() const { return RequestRefusal(); }

void Exchange::Uploaded(std::uint32_t id) {
  // Id 0 stands for no stream, as after an empty body, and must not reach the drop.
  if (id != 0) uploads_.push_back(id);
}

void Exchange::DropUploads() {
  for (const std::uint32_t id : uploads_) UploadedStreamDrop(trh_, name_.c_str(), id);
  // Clearing makes a second call harmless, so Serve and the destructor can both drop without
  // deleting a stream twice.
  uploads_.clear();
}

SessionContext& Ctx(Exchange& ex) { return ex.Context(); }

Call Resolved(Exchange& ex, const Call& call) {
  // The rename has to precede the copy of the name below. The resolved call points into the
  // exchange's own string, so it holds only while the exchange lives and is not renamed again.
  if (call.handler != nullptr) ex.Rename(call.handler);
  Call resolved = call;
  resolved.handler = ex.Name();
  const KalRequestRow* contract = KalRequestRowFind(ex.Code());
  // Operation and expected statuses are taken from the row as a pair. A call that names its
  // operation keeps its own list, even an empty one, and then every nonzero status becomes
  // CAL_FAILED.
  if (resolved.operation == nullptr && contract != nullptr && contract->operation != nullptr) {
    resolved.operation = contract->operation;
    resolved.expected = contract->expected;
  }
  return resolved;
}

// The leading :: is needed, since inside the member the plain name would find only the member
// itself.
MV_Status Call::Classify(MV_Status st) const { return ::Classify(st, expected, handler, operation); }

// ------------------------------------------------------------------ decoding

MV_Status FieldsRead(Exchange& ex, const Call& call, std::span<const TrGetItem> fields) {
  if (fields.empty()) return 0;
  return ReadFields(Transport(ex), ex.Name(), fields, call.textMayBeMissing);
}

MV_Status RefusedFieldsRead(Exchange& ex, std::span<const TrGetItem> fields) {
  // Even with no fields to read, the request may carry data that must be discarded before the
  // refusal is answered.
  if (fields.empty()) return ExchangeDrain(ex);
  return RefusedFieldsRead(Transport(ex), ex.Name(), fields);
}

MV_Status ExchangeDrain(Exchange& ex) { return Drain(Transport(ex), ex.Name()); }

MV_Status AbandonRest(Exchange& ex) {
  // If the drain fails, its status is returned and the transaction is not aborted here.
  if (MV_Status st = ExchangeDrain(ex)) return st;
  return AbortTr(Transport(ex));
}

MV_Status Decoder::Read(std::span<const TrGetItem> items, bool textMayBeMissing) {
  return ReadFields(Transport(ex_), ex_.Name(), items, textMayBeMissing);
}

MV_Status Decoder::ReadRaw(std::span<const TrGetItem> items) { return GetTrDataFVarg(Transport(ex_), items); }

MV_Status Decoder::Bytes(void* into, std::uint32_t* bytes) { return GetTrData(Transport(ex_), into, bytes); }

MV_Status Decoder::Body(kalvor::XItemId changer, std::uint32_t* id, BodyRead* outcome) {
  const MV_Status st = GetStreamCreate(Transport(ex_), ex_.Name(), changer, id, outcome);
  // Registered at once, so the stream is dropped if a later decode step or the operation fails.
  if (st == 0) ex_.Uploaded(*id);
  return st;
}

MV_Status Decoder::Drain() { return ExchangeDrain(ex_); }

std::uint32_t Decoder::Left() const { return Transport(ex_)->datleft; }
std::uint32_t Decoder::Size() const { return Transport(ex_)->datsiz; }
std::uint32_t Decoder::BlockSize() const { return Transport(ex_)->blocksiz; }

// ------------------------------------------------------------------ answers

MV_Status AnswerItems(Exchange& ex, std::span<const TrPutItem> items, const char* step) {
  return AnswerItems(Transport(ex), ex.Name(), items, step);
}

MV_Status AnswerBytes(Exchange& ex, std::span<const std::uint8_t> bytes) {
  TrHandle trh = Transport(ex);
  TrHeader h{TRCODE_OKAY, 0, static_cast<std::uint32_t>(bytes.size())};
  if (MV_Status st = PutTrResponse(trh, &h); st != 0) {
    if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "PutTrResponse").c_str());
    return st;
  }
  // An empty echo is the header alone, with size 0.
  if (!bytes.empty()) {
    if (MV_Status st = PutTrData(trh, bytes.data(), static_cast<std::uint32_t>(bytes.size())); st != 0) {
      if (st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, Step(ex.Name(), "PutTrData").c_str());
      return st;
    }
  }
  return 0;
}

MV_Status Abandon(Exchange& ex) { return AbortTr(Transport(ex)); }

MV_Status NoMemory(Exchange& ex, std::span<const TrPutItem> zeroed) {
  return NoMemory(Transport(ex), ex.Name(), zeroed);
}

// Keeps a pointer to the exchange's name, so build the reply after any Rename (Serve may do one
// through Resolved) and send it while the exchange lives.
SizedReply::SizedReply(Exchange& ex) : trh_(Transport(ex)), handler_(ex.Name()) {}

// The part has no `put`, so Send transmits it as a single item, but it is sized by the string
// itself because a text has no fixed structure size.
void SizedReply::Text(const char* text) {
  Part p;
  p.item = TrPutString(text);
  p.sizedApart = true;
  p.sizes.push_back(TrSizeString(text));
  parts_.push_back(std::move(p));
}

// Failures are returned unlogged; when a list's `put` passes them on, Send does the logging and
// the abort.
MV_Status SizedReply::Put(std::span<const TrPutItem> items) { return PutTrDataFVarg(trh_, items); }

// A reply has one trailing stream, so a second call replaces the first.
void SizedReply::Trailing(std::uint32_t size, PieceReader readPiece) {
  trailing_ = true;
  trailingSize_ = size;
  readPiece_ = std::move(readPiece);
}

void SizedReply::TrailingSizeHere() {
  Part p;
  // The item points at the member, not at its present value, so this may be called before Trailing
  // sets the size. For the same reason the reply must stay where it is until Send.
  p.item = TrPutStruct<I_U32>(&trailingSize_);
  // Send leaves this word out of the part sizes and counts it with the trailing bytes, so Trailing
  // must be called too.
  p.trailingSize = true;
  parts_.push_back(std::move(p));
}
