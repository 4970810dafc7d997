// The task calls: records, selections and pages, the comment and the
// attached file, trees, hands and links, copies and reminders.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "agenda/tasks.h"
#include "base/log.h"
#include "client/items.h"
#include "client/status.h"
#include "client/timestamps.h"
#include "client_internal.h"
#include "pl/error.h"
#include "pl/fs.h"

using kalclient::Fail;
using kalclient::Request;
using kalclient::Trh;

namespace {

// What TaskSetNull puts in a new record besides zeros.
constexpr std::uint32_t kRolledUp = 1;
constexpr std::uint8_t kWeight = 1;
// TaskSetNull divides a time stamp in seconds by this to get the minutes that a task's due field
// holds.
constexpr std::uint32_t kSecondsPerMinute = 60;
constexpr std::size_t kDueReminderPreference = 1;  // the second of the item's three

// Builds the failure texts: "TaskEnum" and "GetTrResponse" give "TaskEnum: GetTrResponse".
std::string T(const char* call, const char* step) { return std::string(call) + ": " + step; }

// The three overloads let callers leave out an id: a null pointer becomes the null id of its type.
// They return a copy, which callers keep in a named local because the request items are built from
// its address.
XTaskId Or(const XTaskId* id) { return id != nullptr ? *id : XTaskId{0, 0}; }
XItemId Or(const XItemId* id) { return id != nullptr ? *id : XItemIdNull(); }
XAttendeeId Or(const XAttendeeId* id) { return id != nullptr ? *id : XAttendeeIdNull(); }

// Gives ReadRecords in TaskEnum the key of a record, taken from the record itself.
KalXId TaskKey(const KalTsk& r) { return r.xTskId; }

// A request of a mode and a task, answered with the status alone.
MV_Status TaskOnly(BaseAccess* ba, kalclient::RequestCode code, std::uint32_t mode, const XTaskId* id,
                   const char* putText, const char* getText) {
  // The local has to live until Request returns, since the put item is given its address.
  const XTaskId task = Or(id);
  return Request(Trh(ba), code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task)}, {}, putText, getText);
}

// Sends a request of a mode and a task and reads the status and the items
// of the answer's head, leaving what follows (a stream's bytes) unread.
MV_Status StreamHead(TrHandle trh, kalclient::RequestCode code, std::uint32_t mode, const XTaskId& task,
                     std::initializer_list<TrGetItem> head, const std::string& putText, const std::string& getText,
                     MV_Status* engine) {
  // The qualified name calls the shared helper, not this wrapper. The helper takes four texts, and
  // the last three steps share getText. Two results come back: the return value tells how the
  // exchange went, while *engine receives the engine's own status, which callers must check
  // separately.
  return kalclient::StreamHead(trh, code, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task)}, head,
                               {putText, getText, getText, getText}, engine);
}

// A size request (mode bit 0: the size alone) of a stream of a task.
MV_Status StreamSize(BaseAccess* ba, kalclient::RequestCode code, std::uint32_t mode, const XTaskId* id,
                     std::uint32_t* size, const char* putText, const char* getText) {
  // The bit is added to whatever the caller passed, so a mode of 4 is sent as 5 and a mode that
  // has the bit already is unchanged.
  const std::uint32_t m = mode | KAL_TASK_STREAM_ONLY_SIZE;
  const XTaskId task = Or(id);
  std::uint32_t n = 0;
  const MV_Status st = Request(Trh(ba), code, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XTSKID, &task)},
                               {TrGetStruct<I_U32>(&n)}, putText, getText);
  // Written even when the request failed; the local starts at 0, so the status must be checked
  // before a size of 0 is taken for an empty stream.
  if (size != nullptr) *size = n;
  return st;
}

// The stream replacements' last step: status and stream id; the id is
// handed out only without failure.
MV_Status StreamIdAnswer(TrHandle trh, std::uint32_t* streamId, const std::string& text) {
  // Two kinds of failure leave here differently. A broken exchange goes through Fail with the
  // given text, while a nonzero engine status is returned as it came. In both cases *streamId
  // keeps its old value.
  MV_Status engine = 0;
  std::uint32_t stream = 0;
  if (MV_Status st =
          kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_STREAMID, &stream)))
    return Fail(st, text);
  if (engine == 0 && streamId != nullptr) *streamId = stream;
  return engine;
}

// Receives size bytes of the attached file into f, a buffer's worth at a
// time; *error gets the system's number of a failed write.
MV_Status StreamToFile(BaseAccess* ba, std::uint32_t size, pl::File& f, std::uint32_t* error,
                       KalProgressFn progress) {
  // The handle is used directly, without a null check, so this may run only after the head of the
  // answer and the size have been read from the same transaction.
  static constexpr const char* kCall = "TaskAttachGet";
  TrHandle trh = ba->trh;
  // The size comes from the reply, so it is compared with the bytes still left there before any
  // memory is taken or anything is written. A stream announced as longer than the rest of the
  // reply is refused as a bad reply.
  if (size > trh->datleft) return kalclient::BadReply(trh, T(kCall, "GetTrDataF(StreamSize)").c_str());
  std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[ba->fileIoAreaSize]);
  // An area of 0 bytes must be refused along with a failed allocation: each block would be 0 bytes
  // long and the loop below would not end.
  if (!buffer || ba->fileIoAreaSize == 0) {
    (void)FlushTrData(trh, 0);  // the connection stays usable
    return Fail(KAL_TRANSFER_NOMEM, T(kCall, "malloc failure"));
  }
  // With 10000 bytes and an area of 4096 the blocks are 4096, 4096 and 1808. A size of 0 skips the
  // loop and leaves an empty file, which counts as success.
  for (std::uint32_t left = size; left != 0;) {
    if (progress != nullptr) progress(ba, KAL_PROGRESS_BLOCK, 0, 0);
    std::uint32_t n = left < ba->fileIoAreaSize ? left : ba->fileIoAreaSize;
    // n goes in by address, and the value it holds afterwards is what gets written and subtracted.
    if (MV_Status st = GetTrData(trh, buffer.get(), &n)) return Fail(st, T(kCall, "GetTrDataF(StreamSize)"));
    if (!f.write({buffer.get(), n})) {
      // *error is touched only when the system has a number to report, so the caller should clear
      // it beforehand. The number is read before FlushTrData, which could change it.
      if (error != nullptr && pl::last_error() != 0) *error = pl::last_error();
      (void)FlushTrData(trh, 0);
      return Fail(KAL_FILE_WRITE, T(kCall, "Can't write to file"));
    }
    left -= n;
  }
  return 0;
}

}  // namespace

// Prepares a record for a new task: zeros first, then the few fields that start otherwise, then a
// due time of now and the user's reminder preference. The last two need requests to the engine, so
// a connection is required. If one of them fails, the record is left with due and dueReminder
// still zero. The task pointer must not be null.
MV_Status TaskSetNull(BaseAccess* ba, std::uint32_t /*ignored*/, KalTsk* task) {
  *task = KalTsk{};
  task->rollup = kRolledUp;
  task->ownerStatus = 0;
  task->delegated = 0;
  task->changeState = 0;
  task->weight = kWeight;
  std::uint32_t now = 0;
  if (MV_Status st = TimeStampGetCurrent(ba, 0, &now)) return Fail(st, "TaskSetNull: TimeStampGetCurrent(t)");
  KalItem item{};
  // The session's own item is looked up, so the reminder default comes from the signed-on item and
  // not from a task's owner.
  const XItemId self{ba->itemIdx, ba->nodeId};
  if (MV_Status st = ItemGetById(ba, &self, &item)) return Fail(st, "TaskSetNull: ItemGetById");
  // Integer division drops the odd seconds: 150 seconds become minute 2.
  task->due = now / kSecondsPerMinute;
  task->dueReminder = item.reminder[kDueReminderPreference];
  return 0;
}

// newId is written whatever the status, from a local that starts as zeros; only a status of 0
// makes it a usable id.
MV_Status TaskCreate(BaseAccess* ba, std::uint32_t mode, const KalTsk* task, XTaskId* newId) {
  if (task == nullptr) return Fail(KAL_NO_TASK, "TaskCreate: TaskPtr is NULL");
  XTaskId made{};
  const MV_Status st = Request(Trh(ba), REQ_dbTskCreate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_TSK, task)},
                               {TrGetStruct(I_XTSKID, &made)}, "TaskCreate: PutTrRequestVarg",
                               "TaskCreate: GetTrResponseVarg");
  if (newId != nullptr) *newId = made;
  return st;
}

// The record goes out whole, so a caller that wants to change one field should fetch the task
// first, as TaskReminderSet does.
MV_Status TaskUpdate(BaseAccess* ba, std::uint32_t mode, const KalTsk* task) {
  if (task == nullptr) return Fail(KAL_NO_TASK, "TaskUpdate: TaskPtr is NULL");
  return Request(Trh(ba), REQ_dbTskUpdate, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_TSK, task)}, {},
                 "TaskUpdate: PutTrRequestVarg(...)", "TaskUpdate: GetTrResponseVarg( apicode )");
}

// A null id is not refused here: TaskOnly sends it as {0, 0} and the answer decides the status.
MV_Status TaskDeleteById(BaseAccess* ba, std::uint32_t mode, const XTaskId* id) {
  return TaskOnly(ba, REQ_dbTskDeleteById, mode, id, "TaskDeleteById: PutTrRequestVarg(...)",
                  "TaskDeleteById: GetTrResponseVarg( apicode )");
}

// *task is overwritten on failure too, because the local record is copied out before the status is
// returned.
MV_Status TaskGetById(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, KalTsk* task) {
  const XTaskId key = Or(id);
  KalTsk rec{};
  const MV_Status st =
      Request(Trh(ba), REQ_dbTskGetById, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &key)},
              {TrGetStruct(I_TSK, &rec)}, "TaskGetById: PutTrRequestVarg", "TaskGetById: GetTrResponseVarg");
  if (task != nullptr) *task = rec;
  return st;
}

// Starts a selection whose set id TaskEnum then takes to fetch pages. Criteria left null travel as
// null ids, since each place in the request must be filled. setId and count are written even on
// failure, starting from 0, so the status has to be checked first.
MV_Status TaskSelect(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                     const XItemId* owner, const XTaskId* task, const XAttendeeId* attendee,
                     const XProjectId* project, const KalXId* further, std::uint32_t* setId,
                     std::uint32_t* count) {
  const XItemId o = Or(owner);
  const XTaskId t = Or(task), p = Or(project), f = Or(further);
  const XAttendeeId a = Or(attendee);
  std::uint32_t s = 0, c = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbTskSelect,
              {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&value1), TrPutStruct<I_U32>(&value2),
               TrPutStruct(I_XITEMID, &o), TrPutStruct(I_XTSKID, &t), TrPutStruct(I_XATTENDEEID, &a),
               TrPutStruct(I_XPROJECTID, &p), TrPutStruct(I_XSELECTID, &f)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)}, "TaskSelect: PutTrRequesVarg",
              "TaskSelect: GetTrResponseVarg");
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// Sends the same request as TaskSelect, with the same order of items, but with null ids for all
// criteria except the owner. A change to the layout of REQ_dbTskSelect must be made in both
// functions.
MV_Status TaskSelectForOwner(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                             const XItemId* owner, std::uint32_t* setId, std::uint32_t* count) {
  const XItemId o = Or(owner);
  const XTaskId none{0, 0};
  const XAttendeeId noAttendee = XAttendeeIdNull();
  std::uint32_t s = 0, c = 0;
  const MV_Status st =
      Request(Trh(ba), REQ_dbTskSelect,
              {TrPutStruct(I_MODE, &mode), TrPutStruct<I_U32>(&value1), TrPutStruct<I_U32>(&value2),
               TrPutStruct(I_XITEMID, &o), TrPutStruct(I_XTSKID, &none), TrPutStruct(I_XATTENDEEID, &noAttendee),
               TrPutStruct(I_XPROJECTID, &none), TrPutStruct(I_XSELECTID, &none)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c)},
              "TaskSelectForOwner: error in PutTrRequesVarg(...)",
              "TaskSelectForOwner: error in GetTrResponseVarg(...)");
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  return st;
}

// The widest selection: 9 leading items, 10 times, 4 bytes and a final value make 24 items before
// the end mark. Unlike TaskSelect, it leaves the caller's results untouched on failure.
MV_Status TaskSelectExt(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                        const XItemId* owner, const XTaskId* taskA, const XTaskId* taskB,
                        const XAttendeeId* attendee, const XProjectId* project, const KalXId* further,
                        const std::array<std::uint32_t, 10>& times, const std::array<std::uint8_t, 4>& bytes,
                        std::uint32_t value, std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag) {
  const XItemId o = Or(owner);
  const XTaskId a = Or(taskA), b = Or(taskB), p = Or(project), f = Or(further);
  const XAttendeeId at = Or(attendee);
  // The order here is the layout of the request. taskA and taskB have the same item kind and are
  // told apart by position alone.
  std::vector<TrPutItem> in = {TrPutStruct(I_MODE, &mode),      TrPutStruct<I_U32>(&value1),
                               TrPutStruct<I_U32>(&value2),     TrPutStruct(I_XITEMID, &o),
                               TrPutStruct(I_XTSKID, &a),       TrPutStruct(I_XTSKID, &b),
                               TrPutStruct(I_XATTENDEEID, &at), TrPutStruct(I_XPROJECTID, &p),
                               TrPutStruct(I_XSELECTID, &f)};
  // The loops must go by reference: each item is given the address of an element in the caller's
  // array. With a copy, the address would be that of a loop variable that is gone before the
  // request is sent.
  for (const std::uint32_t& t : times) in.push_back(TrPutStruct(I_TIME, &t));
  for (const std::uint8_t& v : bytes) in.push_back(TrPutStruct<I_U8>(&v));
  in.push_back(TrPutStruct<I_U32>(&value));
  // The end mark has to stay the last entry, so further items belong above this line.
  in.push_back(TrPutEnd());
  std::uint32_t s = 0, c = 0;
  std::uint8_t more = 0;
  MV_Status engine = 0;
  // More items than the common exchange takes: the request's own steps.
  TrHandle trh = Trh(ba);
  if (MV_Status st = kalclient::RequestSend(trh, REQ_dbTskSelect_470, std::span<const TrPutItem>(in)))
    return Fail(st, "TaskSelectExt: PutTrRequestVarg");
  if (MV_Status st = kalclient::ResponseGet(trh, TrGetStruct<I_ERRCODE>(&engine), TrGetStruct(I_SETID, &s),
                                            TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&more))) {
    // If reading stopped midway, the transaction is aborted so that the unread rest of this answer
    // does not stay in it. The null check comes first because this function does not test the
    // handle earlier.
    if (trh != TR_NULL && trh->rw_mode == TR_READ && trh->datleft != 0) (void)AbortTr(trh);
    return Fail(st, "TaskSelectExt: GetTrResponseVarg");
  }
  // The engine's refusal is passed on as it is, without a Fail text, and before a result is handed
  // out.
  if (engine != 0) return engine;
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (flag != nullptr) *flag = more;
  return 0;
}

// Selects with two masks, an owner, two times and a task id. The I_MASK pair and the I_TIME pair
// are each told apart by order alone. A null handle is refused at once, and the four results are
// written only when the status is 0, so on failure the caller's variables keep their values.
MV_Status TaskSelectActive(BaseAccess* ba, std::uint32_t mode, std::uint32_t value1, std::uint32_t value2,
                           const XItemId* owner, std::uint32_t time1, std::uint32_t time2, const XTaskId* task,
                           std::uint32_t value, std::uint32_t* setId, std::uint32_t* count, std::uint8_t* flag,
                           XTaskId* last) {
  TrHandle trh = Trh(ba);
  if (trh == TR_NULL) return Fail(KAL_NULL_HANDLE, "TaskSelectActiveExt: transaction handle NULL");
  const XItemId o = Or(owner);
  const XTaskId after = Or(task);
  std::uint32_t s = 0, c = 0;
  std::uint8_t more = 0;
  XTaskId l{};
  const MV_Status st =
      Request(trh, REQ_dbTskSelectActive,
              {TrPutStruct(I_MODE, &mode), TrPutStruct(I_MASK, &value1), TrPutStruct(I_MASK, &value2),
               TrPutStruct(I_XITEMID, &o), TrPutStruct(I_TIME, &time1), TrPutStruct(I_TIME, &time2),
               TrPutStruct(I_XTSKID, &after), TrPutStruct<I_U32>(&value)},
              {TrGetStruct(I_SETID, &s), TrGetStruct<I_U32>(&c), TrGetStruct<I_U8>(&more),
               TrGetStruct(I_XTSKID, &l)},
              "TaskSelectActive: PutTrRequestVarg", "TaskSelectActive: GetTrResponseVarg");
  if (st != 0) return st;
  if (setId != nullptr) *setId = s;
  if (count != nullptr) *count = c;
  if (flag != nullptr) *flag = more;
  if (last != nullptr) *last = l;
  return 0;
}

// Fetches one page of a selection. tasks may be null, in which case the page is still requested
// and read but without a list to fill. If *tasks is null, a list is created and handed to the
// caller; otherwise the caller's list is filled after its sizes have been checked.
MV_Status TaskEnum(BaseAccess* ba, std::uint32_t step, std::uint32_t mode, std::uint32_t setId,
                   std::uint32_t pageSize, MV_ListHandle* tasks, std::uint8_t* end) {
  static constexpr const char* kCall = "TaskEnum";
  TrHandle trh = Trh(ba);
  bool created = false;
  std::uint8_t ended = 1;
  MV_Status st = 0;
  if (tasks != nullptr && *tasks == nullptr) {
    if (TaskListCreate(tasks) != 0) {
      *tasks = nullptr;
      st = Fail(KAL_BAD_LIST, T(kCall, "Can't Create Task list"));
    } else {
      // DropCreated needs this later to tell a list made here from one the caller brought.
      created = true;
    }
  } else if (tasks != nullptr && !kalclient::ListTakes(*tasks, sizeof(XTaskId), sizeof(KalTsk))) {
    // Records go into the caller's list whole: one too small for them is refused.
    st = Fail(KAL_BAD_LIST, T(kCall, "Bad task list"));
  }
  if (st == 0) {
    // The answer is read piece by piece in the order it is sent: engine status, number of records,
    // the records, end flag. Here the flag follows the records, while ProjectEnum finds it in the
    // head, so the two chains cannot be swapped. Each link runs only after the one before gave 0.
    MV_Status engine = 0;
    std::uint32_t n = 0;
    if ((st = kalclient::RequestSend(trh, REQ_dbTskEnum, TrPutStruct(I_PAGEKIND, &step),
                                     TrPutStruct(I_MODE, &mode), TrPutStruct(I_SETID, &setId),
                                     TrPutStruct<I_U32>(&pageSize))) != 0) {
      st = Fail(st, T(kCall, "PutTrDataF( Mode )"));
    } else if ((st = kalclient::ResponseGet(trh)) != 0) {
      st = Fail(st, T(kCall, "GetTrResponse"));
    } else if ((st = GetTrDataF(trh, I_ERRCODE, &engine)) != 0) {
      st = Fail(st, T(kCall, "GetTrDataF( apicode )"));
    } else if ((st = GetTrDataF(trh, I_U32, &n)) != 0) {
      st = Fail(st, T(kCall, "GetTrDataF( NumTasks )"));
    } else if ((st = kalclient::ReadRecords<KalTsk, KalXId>(trh, I_TSK, n, tasks != nullptr ? *tasks : nullptr,
                                                            TaskKey, T(kCall, "GetTrDataF( TaskRec )"),
                                                            T(kCall, "Can't add to List ( Task )"),
                                                            KAL_LIST_ADD_FAILED)) != 0) {
    } else if ((st = GetTrDataF(trh, I_U8, &ended)) != 0) {
      st = Fail(st, T(kCall, "GetTrDataF( EndOfEnum )"));
    } else {
      // The engine's status is taken last, once the whole answer has been read, so an engine error
      // does not leave part of the page unread.
      st = engine;
    }
  }
  if (st != 0) {
    // The flag may have been read as 0 before the engine's status turned out to be an error; a
    // failed page must still end the caller's loop.
    ended = 1;
    kalclient::DropCreated(tasks, created);
  }
  if (end != nullptr) *end = ended;
  return st;
}

// Reads the length first and then the text, with bufferSize as the bound for what goes into
// buffer. The two steps must follow each other on one transaction, as the head leaves the text
// unread.
MV_Status TaskCommentGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, char* buffer,
                         std::uint32_t bufferSize, std::uint32_t* length) {
  static constexpr const char* kCall = "TaskCommentGet";
  TrHandle trh = Trh(ba);
  MV_Status engine = 0;
  std::uint32_t n = 0;
  if (MV_Status st = StreamHead(trh, REQ_dbTskCommentGet, mode, Or(id), {TrGetStruct<I_U32>(&n)},
                                T(kCall, "PutTrRequestVarg()"), T(kCall, "GetTrResponseVarg()"), &engine))
    return st;
  if (MV_Status st = kalclient::ReceiveBounded(trh, n, buffer, bufferSize, T(kCall, "GetTrData(Stream)")))
    return st;
  // This is the length the answer announced, not a count of the bytes stored in buffer. It is set
  // even when the engine's status, returned next, is not 0.
  if (length != nullptr) *length = n;
  return engine;
}

// Asks with the request code of TaskCommentGet; the bit added by StreamSize is what keeps the
// answer to a number.
MV_Status TaskCommentSizeGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, std::uint32_t* size) {
  return StreamSize(ba, REQ_dbTskCommentGet, mode, id, size, "TaskCommentSizeGet: PutTrRequestVarg()",
                    "TaskCommentSizeGet: GetTrDataF(apicode)");
}

// Replaces the comment by sending three fixed items and then the text. A null comment is sent as
// empty text, which is one byte, its NUL; taking a comment away is the job of TaskCommentRemove.
MV_Status TaskCommentReplace(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const char* comment,
                             std::uint32_t* streamId) {
  static constexpr const char* kCall = "TaskCommentReplace";
  TrHandle trh = Trh(ba);
  const char* text = comment != nullptr ? comment : "";
  const std::size_t chars = std::strlen(text);
  const XTaskId task = Or(id);
  // "abc" gives 4. The sum is made in 64 bits so that RequestOpenFor is given the full size; the
  // narrowing to 32 bits must stay after that call.
  const std::uint64_t withNul = std::uint64_t{chars} + 1;  // its NUL travels with it
  if (MV_Status st =
          kalclient::RequestOpenFor(trh, REQ_dbTskCommentReplace,
                                    {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XTSKID, 1), TrSizeStruct(I_U32, 1)},
                                    withNul, T(kCall, "PutTrRequest")))
    return st;
  const auto len = static_cast<std::uint32_t>(withNul);
  // The items must follow in the order and number announced to RequestOpenFor: mode, task, length,
  // then exactly len bytes.
  if (MV_Status st = PutTrDataF(trh, I_MODE, &mode)) return Fail(st, T(kCall, "PutTrDataF( Mode )"));
  if (MV_Status st = PutTrDataF(trh, I_XTSKID, &task)) return Fail(st, T(kCall, "PutTrDataF( xTaskIdPtr )"));
  if (MV_Status st = PutTrDataF(trh, I_U32, &len)) return Fail(st, T(kCall, "PutTrDataF( CmtLen )"));
  if (MV_Status st = PutTrData(trh, text, len)) return Fail(st, T(kCall, "PutTrData( Comments )"));
  return StreamIdAnswer(trh, streamId, T(kCall, "GetTrResponseVarg( apicode )"));
}

// Uses the replace request with the stream bit set in the mode and sends neither length nor text.
// The answer still carries a stream id, which has to be read as part of the reply and is then
// dropped.
MV_Status TaskCommentRemove(BaseAccess* ba, std::uint32_t mode, const XTaskId* id) {
  const std::uint32_t m = mode | KAL_TASK_STREAM_ONLY_SIZE;
  const XTaskId task = Or(id);
  std::uint32_t stream = 0;
  return Request(Trh(ba), REQ_dbTskCommentReplace, {TrPutStruct(I_MODE, &m), TrPutStruct(I_XTSKID, &task)},
                 {TrGetStruct(I_STREAMID, &stream)}, "TaskCommentRemove: PutTrRequestVarg()",
                 "TaskCommentRemove: GetTrDataF(apicode)");
}

// Creates the file before asking for the attachment, so a path that cannot be used costs no
// exchange. A null path returns 0 at once, without a request or a progress call. Past that point
// there is no early return: each outcome reaches the end, where the file is closed and the
// progress is finished.
MV_Status TaskAttachGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, KalAttachment* desc,
                        std::uint32_t* size, const char* path, std::uint32_t openFlags, std::uint32_t* error,
                        KalProgressFn progress) {
  static constexpr const char* kCall = "TaskAttachGet";
  if (path == nullptr) return 0;
  if (progress != nullptr) progress(ba, KAL_PROGRESS_START, 0, 0);
  MV_Status st = 0;
  // A file left where the path points (a link above all) is never written
  // through: it is replaced, or the transfer refused.
  if (openFlags == KAL_ATTACH_REPLACE) (void)pl::remove_host_file(path);
  // Creation demands a new file, so with any other openFlags value an existing file makes the call
  // fail and stays as it was.
  pl::File f;
  if (!f.open_host(path, pl::kWrite, pl::kShareNone, pl::Disposition::kCreateNew, pl::kModePrivate)) {
    if (error != nullptr && pl::last_error() != 0) *error = pl::last_error();
    st = Fail(KAL_FILE_CREATE, T(kCall, "Can't create file"));
  } else if (ba->fileIoAreaSize == 0) {
    // Checked before the request is sent, so that no stream is on its way when there is no buffer
    // to receive it.
    st = Fail(KAL_TRANSFER_NOMEM, T(kCall, "malloc failure"));
  } else {
    MV_Status engine = 0;
    KalAttachment d{};
    std::uint32_t n = 0;
    st = StreamHead(Trh(ba), REQ_dbTskAttachGet, mode, Or(id), {TrGetStruct(I_ATTACHMENT, &d)},
                    T(kCall, "PutTrRequestVarg()"), T(kCall, "GetTrDataF(apicode)"), &engine);
    if (st == 0) {
      // desc is filled as soon as the head is in. A later failure does not undo this, so the
      // caller must go by the returned status.
      if (desc != nullptr) *desc = d;
      if ((st = GetTrDataF(Trh(ba), I_U32, &n)) != 0) st = Fail(st, T(kCall, "GetTrDataF(StreamSize)"));
    }
    if (st == 0) {
      if (size != nullptr) *size = n;
      st = StreamToFile(ba, n, f, error, progress);
      // An engine error counts only after the bytes have been received, but it still makes the
      // call fail, and the file is then removed below.
      if (st == 0) st = engine;
    }
  }
  // Must be read before close, which ends the open state. It also protects a file that was there
  // already: if creation failed, opened is false and nothing at the path is removed.
  const bool opened = f.is_open();
  f.close();
  if (progress != nullptr) progress(ba, KAL_PROGRESS_END, 0, 0);
  // A failed transfer leaves no partial or empty file behind.
  if (st != 0 && opened) (void)pl::remove_host_file(path);
  return st;
}

MV_Status TaskAttachSizeGet(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, std::uint32_t* size) {
  return StreamSize(ba, REQ_dbTskAttachGet, mode, id, size, "TaskCommentSizeGet: PutTrRequestVarg()",
                    "TaskCommentSizeGet: GetTrDataF(apicode)");
}

// Sends the description and the contents of a file as a task's attachment. The size is taken first
// and announced, and TransmitFile reads the file afterwards, so the file must not change its size
// during the call.
MV_Status TaskAttachReplace(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const KalAttachment* desc,
                            const char* path, std::uint32_t* streamId, KalProgressFn progress) {
  static constexpr const char* kCall = "TaskAttachReplace";
  TrHandle trh = Trh(ba);
  std::uint32_t len = 0;
  // A size that cannot be had stops the call: a request must announce its size.
  if (MV_Status st = FileSizeGet(path, &len)) {
    // A missing file and a null path are folded into one status; other failures of FileSizeGet
    // keep their own.
    if (st == KAL_SIZE_NO_FILE || st == KAL_SIZE_NULL_PATH)
      return Fail(KAL_NO_ATTACHED_FILE, T(kCall, "Attached file doesn't exist"));
    return Fail(st, T(kCall, "FileSizeGet"));
  }
  // Without a description, zeros are sent, because the request has a fixed place for it.
  const KalAttachment d = desc != nullptr ? *desc : KalAttachment{};
  const XTaskId task = Or(id);
  if (MV_Status st = kalclient::RequestOpenFor(trh, REQ_dbTskAttachReplace,
                                               {TrSizeStruct(I_MODE, 1), TrSizeStruct(I_XTSKID, 1),
                                                TrSizeStruct(I_ATTACHMENT, 1), TrSizeStruct(I_U32, 1)},
                                               len, T(kCall, "Put TrRequest error")))
    return st;
  // From here the order is bound by the sizes announced above: mode, task, description, length,
  // then the file's bytes. The answer may be read only after the last of them.
  if (MV_Status st = PutTrDataF(trh, I_MODE, &mode)) return Fail(st, T(kCall, "PutTrDataF( Mode )"));
  if (MV_Status st = PutTrDataF(trh, I_XTSKID, &task)) return Fail(st, T(kCall, "PutTrDataF( xTaskIdPtr )"));
  if (MV_Status st = PutTrDataF(trh, I_ATTACHMENT, &d)) return Fail(st, T(kCall, "PutTrDataF( ATTFILE )"));
  if (MV_Status st = PutTrDataF(trh, I_U32, &len)) return Fail(st, T(kCall, "PutTrDataF( FileLen )"));
  if (MV_Status st = TransmitFile(ba, path, progress)) return Fail(st, T(kCall, "TransmitFile( AttachedFile )"));
  return StreamIdAnswer(trh, streamId, T(kCall, "GetTrResponseVarg( apicode )"));
}

// Shares the request code of TaskAttachReplace; the added bit marks the call as one without a
// stream. Only the status is expected back, whereas TaskCommentRemove also reads a stream id.
MV_Status TaskAttachRemove(BaseAccess* ba, std::uint32_t mode, const XTaskId* id) {
  return TaskOnly(ba, REQ_dbTskAttachReplace, mode | KAL_TASK_STREAM_ONLY_SIZE, id,
                  "TaskAttachRemove: PutTrRequestVarg()", "TaskAttachRemove: GetTrResponseVarg(apicode)");
}

// A null item is sent as the null item id and is not refused here.
MV_Status TaskDelegate(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XItemId* item) {
  const XTaskId task = Or(id);
  const XItemId to = Or(item);
  return Request(Trh(ba), REQ_dbTskDelegate,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task), TrPutStruct(I_XITEMID, &to)}, {},
                 "TaskDelegate: PutTrRequestVarg(...)", "TaskDelegate: GetTrResponseVarg( apicode )");
}

// Both ids travel as the same item kind, so only their order separates id from second; swapping
// them would still be a well-formed request.
MV_Status TaskAttach(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XTaskId* second) {
  const XTaskId task = Or(id), sub = Or(second);
  return Request(Trh(ba), REQ_dbTskAttach,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task), TrPutStruct(I_XTSKID, &sub)}, {},
                 "TaskAssign: PutTrRequestVarg(...)", "TaskAssign: GetTrResponseVarg( apicode )");
}

MV_Status TaskDetach(BaseAccess* ba, std::uint32_t mode, const XTaskId* id) {
  return TaskOnly(ba, REQ_dbTskDetach, mode, id, "TaskDetach: PutTrRequestVarg(...)",
                  "TaskDetach: GetTrResponseVarg( apicode )");
}

// The items are the same as in TaskDelegate; the request code alone makes the difference.
MV_Status TaskAssign(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, const XItemId* item) {
  const XTaskId task = Or(id);
  const XItemId to = Or(item);
  return Request(Trh(ba), REQ_dbTskAssign,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task), TrPutStruct(I_XITEMID, &to)}, {},
                 "TaskAssign: PutTrRequestVarg(...)", "TaskAssign: GetTrResponseVarg( apicode )");
}

// The ids come by value here, so there is no null pointer to replace, and a caller without an id
// must pass a null one itself.
MV_Status TaskLinkToEvent(BaseAccess* ba, std::uint32_t mode, XTaskId id, XAttendeeId attendee) {
  return Request(Trh(ba), REQ_dbTskLinkToEvent,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &id), TrPutStruct(I_XATTENDEEID, &attendee)},
                 {}, "TaskLinkToEvent: PutTrRequestVarg", "TaskLinkToEvent: GetTrResponseVarg");
}

MV_Status TaskLinkToProject(BaseAccess* ba, std::uint32_t mode, XTaskId id, XProjectId project) {
  return Request(Trh(ba), REQ_dbTskLinkToProject,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &id), TrPutStruct(I_XPROJECTID, &project)}, {},
                 "TaskLinkToProject: PutTrRequestVarg", "TaskLinkToProject: GetTrResponseVarg");
}

// The status value is passed on unchecked by this function; the engine's answer decides whether it
// was accepted.
MV_Status TaskOwnerStatusChange(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, std::uint32_t status) {
  const XTaskId task = Or(id);
  return Request(Trh(ba), REQ_dbTskOwnerStatusChange,
                 {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task), TrPutStruct<I_U32>(&status)}, {},
                 "TaskOwnerStatusChange: PutTrRequestVarg(...)",
                 "TaskOwnerStatusChange: GetTrResponseVarg( apicode )");
}

// The new id is handed out only on success, unlike in TaskCreate, so *newId keeps its old value
// after a failure.
MV_Status TaskCopy(BaseAccess* ba, std::uint32_t mode, const XTaskId* id, XTaskId* newId) {
  const XTaskId task = Or(id);
  XTaskId made{};
  const MV_Status st = Request(Trh(ba), REQ_dbTskCopy, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &task)},
                               {TrGetStruct(I_XTSKID, &made)}, "TaskCopy: PutTrRequestVarg(...)",
                               "TaskCopy: GetTrResponseVarg( apicode )");
  if (st == 0 && newId != nullptr) *newId = made;
  return st;
}

// *type is written even on failure, starting from 0, so a 0 has meaning only together with a
// status of 0.
MV_Status TaskTypeGet(BaseAccess* ba, std::uint32_t mode, XTaskId id, std::uint16_t* type) {
  std::uint16_t t = 0;
  const MV_Status st = Request(Trh(ba), REQ_dbTskTypeGet, {TrPutStruct(I_MODE, &mode), TrPutStruct(I_XTSKID, &id)},
                               {TrGetStruct<I_U16>(&t)}, "TaskTypeGet: PutTrRequestVarg",
                               "TaskTypeGet: GetTrResponseVarg");
  if (type != nullptr) *type = t;
  return st;
}

// Reads the task, changes the reminder fields and sends the whole record back, in two exchanges. A
// null flag or lead keeps the value just read; with both null the record is still sent, unchanged.
// If the read fails, nothing is updated.
MV_Status TaskReminderSet(BaseAccess* ba, const XTaskId* id, const std::uint8_t* flag, const std::uint32_t* lead) {
  KalTsk task{};
  if (MV_Status st = TaskGetById(ba, 0, id, &task)) return Fail(st, "TaskReminderSet: TaskGetById");
  if (flag != nullptr) task.dueReminder.flag = *flag;
  if (lead != nullptr) task.dueReminder.lead = *lead;
  if (MV_Status st = TaskUpdate(ba, 0, &task)) return Fail(st, "TaskReminderSet: TaskUpdate");
  return 0;
}

// Fetches the whole task for two fields. flag and lead are written only after a successful read,
// and either may be null if it is not wanted.
MV_Status TaskReminderGet(BaseAccess* ba, const XTaskId* id, std::uint8_t* flag, std::uint32_t* lead) {
  KalTsk task{};
  if (MV_Status st = TaskGetById(ba, 0, id, &task)) return Fail(st, "TaskReminderGet: TaskGetById");
  if (flag != nullptr) *flag = task.dueReminder.flag;
  if (lead != nullptr) *lead = task.dueReminder.lead;
  return 0;
}
