// The request code table and the dispatcher.
#include <cstdio>
#include <new>
#include <string>

#include "base/log.h"
#include "caldb/sessions.h"
#include "caldb/status.h"
#include "protocol/tr_items.h"
#include "requests/engine.h"
#include "session_internal.h"

namespace {

constexpr std::uint32_t kFirstCode = 256;
constexpr std::uint32_t kLastCode = 486;

const char* const kNames[kLastCode - kFirstCode + 1] = {
    "dbSchedBaseOpen",               // 256
    "dbSchedBaseClose",              // 257
    "dbSchedBaseOpenForItem",        // 258
    "dbItemIdByUserNameGet",         // 259
    "dbItemAllocate",                // 260
    "dbItemGetById",                 // 261
    "dbItemDeleteById",              // 262
    "dbItemUpdateById",              // 263
    "dbItemsEnumerate",              // 264
    "dbEventCreate",                 // 265
    "dbEventGetById",                // 266
    "dbEventDeleteById",             // 267
    "dbEventWrite",                  // 268
    "dbAttendSelect",                // 269
    "dbAttendEnum",                  // 270
    "dbAttendSelectForEvInsts",      // 271
    "dbSetDeleteById",               // 272
    "dbEventIsPersonal",             // 273
    "dbEvInstIsPersonal",            // 274
    "dbEvInstGetById",               // 275
    "dbEvInstAttGetById",            // 276
    "dbEvInstWrite",                 // 277
    "dbEvInstAttWrite",              // 278
    "dbEvInstAttAdd",                // 279
    "dbEvInstCommentGet",            // 280
    "dbEvInstCommentReplace",        // 281
    "dbEvInstCommentRemove",         // 282
    "dbEvInstAttachGet",             // 283
    "dbEvInstAttachReplace",         // 284
    "dbEvInstAttachRemove",          // 285
    "dbItemPassWordChange",          // 286
    "dbItemPassWordValid",           // 287
    "dbItemPassWordRequired",        // 288
    "dbItemPassWordSetNotRequired",  // 289
    "dbItemPassWordChgSysopCanSet",  // 290
    "dbItemPassWordChgSysopCanGet",  // 291
    "dbEvInstSimpleTimeChg",         // 292
    "dbItemSelect",                  // 293
    "dbItemEnum",                    // 294
    "dbGroupCreate",                 // 295
    "dbGroupAddTo",                  // 296
    "dbGroupGetById",                // 297
    "dbGroupDeleteById",             // 298
    "dbGroupWrite",                  // 299
    "dbItemSelectByGroupId",         // 300
    "dbGroupSelect",                 // 301
    "dbGroupEnum",                   // 302
    nullptr,                         // 303
    nullptr,                         // 304
    nullptr,                         // 305
    nullptr,                         // 306
    nullptr,                         // 307
    "dbEvInstCommentSizeGet",        // 308
    "dbEvInstAttachSizeGet",         // 309
    "dbAttendSelectForOwner",        // 310
    "dbEventInfoForItemGet",         // 311
    "dbEventSelectForOwner",         // 312
    "dbEventEnum",                   // 313
    "dbSecurityCreate",              // 314
    "dbSecurityGetByKey",            // 315
    "dbSecurityUpdate",              // 316
    "dbSecurityDeleteByKey",         // 317
    "dbSecuritySelectForGrantor",    // 318
    "dbSecurityEnum",                // 319
    "dbEventAddOrUpd",               // 320
    "dbItemAddOrUpd",                // 321
    "dbAttendAddOrUpd",              // 322
    "dbInstanceAddOrUpd",            // 323
    "GetHostName",                   // 324
    "Echo",                          // 325
    "VersionGet",                    // 326
    "GetMessage",                    // 327
    nullptr,                         // 328
    "GetProfileBasic",               // 329
    "GetProfileStr",                 // 330
    "GetProfileSection",             // 331
    "GetProfileSections",            // 332
    "dbSessionsInfoGet",             // 333
    "dbNodeAdd",                     // 334
    "dbNodeUpdate",                  // 335
    "dbNodeDeleteById",              // 336
    "dbNodeGetById",                 // 337
    "dbNodeSelect",                  // 338
    "dbNodeEnum",                    // 339
    "dbRequestCreate",               // 340
    "dbRequestWrite",                // 341
    "dbRequestGetById",              // 342
    "dbRequestDeleteById",           // 343
    "dbRequestSelect",               // 344
    "dbRequestEnum",                 // 345
    "dbItemSelectByNodeId",          // 346
    "dbTimeStampAdd",                // 347
    "dbTimeStampUpdate",             // 348
    "dbTimeStampGet",                // 349
    "dbTimeStampDelete",             // 350
    "dbTimeStampSelect",             // 351
    "dbTimeStampEnum",               // 352
    "TimeGetCurrent",                // 353
    "dbItemAddOrUpdate",             // 354
    "dbRemoteNodeItemsReq",          // 355
    "dbRemoteNodeItemDelReq",        // 356
    "dbTskCreate",                   // 357
    "dbTskUpdate",                   // 358
    "dbTskDeleteById",               // 359
    "dbTskGetById",                  // 360
    "dbTskSelect",                   // 361
    "dbTskEnum",                     // 362
    "dbEventNumInstGet",             // 363
    "Available 1",                   // 364
    "dbEventModified",               // 365
    "dbInstanceModified",            // 366
    "dbAttendeeUpdate",              // 367
    "dbZWPassWordGet",               // 368
    "dbNextUnServicedRequestIdGet",  // 369
    "dbWorkOnBehalfOf",              // 370
    "dbItemAgendaGet",               // 371
    "Available 3",                   // 372
    "dbAgendaDelete",                // 373
    "dbFulRemEventSelectForItem",    // 374
    "dbItemSelectByX400",            // 375
    "dbSecurityAddOrUpdate",         // 376
    "dbSecurityDeleted",             // 377
    "dbFullEventAdd",                // 378
    "TimeZoneRulesGet",              // 379
    "dbRequestSelectAgendaOfItem",   // 380
    "dbSecuritySetForGroup",         // 381
    "dbEvInstCopy",                  // 382
    "dbXItemIDGetForForeigner",      // 383
    "dbForeignerGetForXItemID",      // 384
    "dbSynchKeyForXItemIdGet",       // 385
    "dbSynchKeyForXItemIdAdd",       // 386
    "dbSynchKeyForXItemIdMod",       // 387
    "dbSynchKeyForXItemIdDel",       // 388
    "dbXItemIdForSynchKeyGet",       // 389
    "dbSynchronizeItemGet",          // 390
    "dbSynchronizeItemAdd",          // 391
    "dbSynchronizeItemMod",          // 392
    "dbSynchronizeItemDel",          // 393
    "dbItemSelectLocals",            // 394
    "dbTimeZoneForItemGet",          // 395
    "dbForeignerDeleteByIdLoc",      // 396
    "dbForeignerDeleteByIdRem",      // 397
    "dbMailMessagePost",             // 398
    "dbMailMessageByRequestIdGet",   // 399
    "dbStreamByRequestIdGet",        // 400
    "dbTskCommentGet",               // 401
    "dbTskCommentReplace",           // 402
    "dbTskAttachGet",                // 403
    "dbTskAttachReplace",            // 404
    "dbTskDelegate",                 // 405
    "dbTskAttach",                   // 406
    "dbTskDetach",                   // 407
    "dbTskAssign",                   // 408
    "dbTskLinkToEvent",              // 409
    "dbTskOwnerStatusChange",        // 410
    "dbTskCopy",                     // 411
    "dbTskTypeGet",                  // 412
    "dbNoteCreate",                  // 413
    "dbNoteUpdate",                  // 414
    "dbNoteDeleteById",              // 415
    "dbNoteGetById",                 // 416
    "dbNoteSelect",                  // 417
    "dbNoteEnum",                    // 418
    "dbProjectCreate",               // 419
    "dbProjectUpdate",               // 420
    "dbProjectDeleteById",           // 421
    "dbProjectGetById",              // 422
    "dbProjectSelect",               // 423
    "dbProjectEnum",                 // 424
    "dbAttendSelectByReminders",     // 425
    "dbItemSelectForGrantee",        // 426
    "Authenticate",                  // 427
    "KalEngSysEnabled",              // 428
    "RNC_AttendSelectByXItemId",     // 429
    "RNC_AttendEnum",                // 430
    "dbAttendSelectOnBehalf",        // 431
    "RNC_ServerEcho",                // 432
    "RNC_NodeItemsGet",              // 433
    "RNC_EventCreated",              // 434
    "StreamUpload",                  // 435
    "StreamDownload",                // 436
    "RNC_EventModified",             // 437
    "RNC_AttendAdd",                 // 438
    "RNC_InstanceAdded",             // 439
    "RNC_InstanceModified",          // 440
    "RNC_EventAttend",               // 441
    "RNC_EventDeleted",              // 442
    "RNC_ItemModified",              // 443
    "RNC_ItemDeleted",               // 444
    "dbFullEventAddLite",            // 445
    "StreamDelete",                  // 446
    "dbEventModifiedLite",           // 447
    "dbInstanceModifiedLite",        // 448
    "dbRemoteEventDeleteById",       // 449
    "RNC_ServerKill",                // 450
    "RNC_SecurityModified",          // 451
    "RNC_SecurityDeleted",           // 452
    "RNC_ForeignerDeleted",          // 453
    "SNC_StatsGet",                  // 454
    "SNC_Configure",                 // 455
    "SNC_ConnectionLifeSet",         // 456
    "RNC_EventGetById",              // 457
    "dbEventGetByIdOnBehalf",        // 458
    "RNC_EvInstStreamGet",           // 459
    "RNC_EvInstStreamGet",           // 460
    "RNC_EvInstStreamSizeGet",       // 461
    "RNC_EvInstStreamSizeGet",       // 462
    "dbRequestSelect",               // 463
    "EventGetByXAttendeeId",         // 464
    "RNC_EventCreateFromInstance",   // 465
    "dbResourceSelect",              // 466
    "dbGroupSelectByName",           // 467
    "dbItemSelectByX400",            // 468
    "dbAttendSelect",                // 469
    "dbTskSelect",                   // 470
    "dbResourceSelect",              // 471
    "ClientIdentifyToServer",        // 472
    "dbTskLinkToProject",            // 473
    "dbItemSelectForGrantor",        // 474
    "SNC_StatsGet",                  // 475
    "dbRequestSelect",               // 476
    "dbInstanceSelectForOwner",      // 477
    "dbInstanceEnum",                // 478
    "dbTskSelectActive",             // 479
    "dbItemSelectByXItemIdList",     // 480
    "dbTimeZoneForItemGet",          // 481
    "RNC_TimeZoneForItemGet",        // 482
    "SessionIdGet",                  // 483
    "TimeZoneTableGet",              // 484
    "dbItemResidueDeleteByID",       // 485
    "dbEventResidueDeleteByID",      // 486
};

// The codes of the session, system and sign-on requests; the other areas
// keep their tables beside their handlers. Every code no table names takes
// the unknown-code path.
const Served kServed[] = {
    {256, TR_dbSchedBaseOpen, "TrExecute: TR_dbSchedBaseOpen"},
    {257, TR_dbSchedBaseClose, "TrExecute: TR_dbSchedBaseClose"},
    {258, TR_dbSchedBaseOpenForItem, "TrExecute: TR_dbSchedBaseOpenForItem"},
    {272, TR_dbSetDeleteById, "TrExecute: TR_dbSetDeleteById"},
    {286, TR_dbItemPassWordChange, "TrExecute: TR_dbItemPassWordChange"},
    {287, TR_dbItemPassWordValid, "TrExecute: TR_dbItemPassWordValid"},
    {288, TR_dbItemPassWordRequired, "TrExecute: TR_dbItemPassWordRequired"},
    {289, TR_dbItemPassWordSetNotRequired, "TrExecute: TR_dbItemPassWordSetNotRequired"},
    {290, TR_dbItemPassWordChgSysopCanSet, "TrExecute: TR_dbItemPassWordChgSysopCanSet"},
    {291, TR_dbItemPassWordChgSysopCanGet, "TrExecute: TR_dbItemPassWordChgSysopCanGet"},
    {324, TR_GetHostName, "TrExecute: TR_GetHostName"},
    {325, TR_Echo, "TrExecute: TR_Echo"},
    {326, TR_VersionGet, "TrExecute: TR_VersionGet"},
    {327, TR_GetMessage, "TrExecute: TR_GetMessage"},
    {329, TR_GetProfileBasic, "TrExecute: TR_GetProfileBasic"},
    {330, TR_GetProfileStr, "TrExecute: TR_GetProfileStr"},
    {331, TR_GetProfileSection, "TrExecute: TR_GetProfileSection"},
    {332, TR_GetProfileSections, "TrExecute: TR_GetProfileSections"},
    {333, TR_dbSessionsInfoGet, "TrExecute: TR_dbSessionsInfoGet"},
    {353, TR_TimeGetCurrent, "TrExecute: TR_TimeGetCurrent"},
    {368, TR_dbZWPassWordGet, "TrExecute: TR_dbZWPassWordGet"},
    {370, TR_dbWorkOnBehalfOf, "TrExecute: TR_dbWorkOnBehalfOf"},
    {379, TR_GetTimeZoneRules, "TrExecute: TR_TimeZoneRulesGet"},
    {395, TR_dbTimeZoneForItemGet, "TrExecute: TR_dbTimeZoneForItemGet"},
    {428, TR_KalEngSysEnabled, "TrExecute: TR_KalEngSysEnabled"},
    {472, TR_ClientIdentifyToServer, "TrExecute: TR_ClientIdentifyToServer"},
    {481, TR_dbTimeZoneForItemGet, "TrExecute: TR_dbTimeZoneForItemGet"},
    {483, TR_SessionIdGet, "TrExecute: TR_SessionIdGet"},
    {484, TR_TimeZoneTableGet, "TrExecute: TR_TimeZoneTableGet"},
};

// One slot per code, filled once from every area's table.
struct CodeTable {
  const Served* slot[kLastCode - kFirstCode + 1] = {};
  CodeTable() {
    const std::span<const Served> areas[] = {
        kServed,          ItemHandlers(),     EventCreateHandlers(), EventChangeHandlers(), EventDeleteHandlers(),
        StreamHandlers(), EventReadHandlers()};
    for (std::span<const Served> area : areas)
      for (const Served& s : area)
        if (s.code >= kFirstCode && s.code <= kLastCode) slot[s.code - kFirstCode] = &s;
  }
};

const Served* Find(std::uint32_t code) {
  static const CodeTable table;
  return code >= kFirstCode && code <= kLastCode ? table.slot[code - kFirstCode] : nullptr;
}

}  // namespace

const char* TrCodeName(std::uint32_t code) {
  return code >= kFirstCode && code <= kLastCode ? kNames[code - kFirstCode] : nullptr;
}

void StatsTrCodeNameGet(std::uint32_t code, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return;
  const char* name = TrCodeName(code);
  if (name != nullptr) std::snprintf(buffer, size, "%s", name);
  else std::snprintf(buffer, size, "unknown, TrCode = %lu", static_cast<unsigned long>(code));
}

MV_Status TrExecute(TrHandle trh) {
  SessionContext& ctx = Ctx(trh);
  if (ctx.securityCache != nullptr) {
    if (MV_Status st = SecurityCacheRefresh(ctx); st != 0) {
      WriteErrLog(ENG_SESSION_LOG, st, "TrExecute: SecurityCacheRefresh");
      return st;
    }
  }
  const std::uint32_t code = trh->trcode;
  const char* text = nullptr;
  MV_Status st = 0;
  if (const Served* s = Find(code); s != nullptr) {
    st = s->handler(trh);
    text = s->failure;
  } else {
    WriteErrLogFormat(ENG_SESSION_LOG, "TrExecute: unknown transaction code <0x%x>, calling AbortTr", code);
    st = AbortTr(trh);
    text = "TrExecute: AbortTr";
  }
  if (st == 0 || st == TR_ABORTED || st == ENG_END_SESSION_SIGNON || st == ENG_END_SESSION_BASEOPEN) return st;
  WriteErrLog(ENG_SESSION_LOG, st, text);
  return st;
}

// ---- shared handler steps

SessionContext& Ctx(TrHandle trh) {
  auto* ctx = static_cast<SessionContext*>(trh->apphandle);
  return ctx != nullptr ? *ctx : KalSessionContext();
}

MV_Status ReadFields(TrHandle trh, const char* handler, std::span<const TrGetItem> items) {
  const MV_Status st = GetTrDataFVarg(trh, items);
  if (st == TR_STRING_TOO_BIG || st == TR_NULL_STRING || st == TR_BAD_STRING) return ENG_STRING_TOO_LONG;
  if (st != 0 && st != TR_ABORTED)
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": GetTrDataFVarg").c_str());
  return st;
}

MV_Status AnswerItems(TrHandle trh, const char* handler, std::span<const TrPutItem> items, const char* step) {
  TrHeader h{TRCODE_OKAY, 0, 0};
  const MV_Status st = PutTrResponseVarg(trh, &h, items);
  if (st != 0 && st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": " + step).c_str());
  return st;
}

MV_Status Classify(MV_Status st, std::span<const MV_Status> expected, const char* handler, const char* operation) {
  for (MV_Status e : expected)
    if (e == st) return st;
  WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": " + operation).c_str());
  return CAL_FAILED;
}

std::unique_ptr<char[]> TextBuffer(std::uint32_t size) {
  std::unique_ptr<char[]> b(new (std::nothrow) char[size]);
  if (b) b[0] = 0;
  return b;
}

MV_Status NoMemory(TrHandle trh, const char* handler, std::span<const TrPutItem> zeroed) {
  WriteErrLog(ENG_HANDLER_LOG, ENG_NO_MEMORY, (std::string(handler) + ": malloc").c_str());
  if (MV_Status st = FlushTrData(trh, 0); st != 0) {
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": FlushTrData").c_str());
    return st;
  }
  return AnswerItems(trh, handler, zeroed);
}

MV_Status AnswerHead(TrHandle trh, const char* handler, std::span<const TrSizeItem> sizes,
                     std::span<const TrPutItem> head) {
  std::uint32_t size = 0;
  if (MV_Status st = GetTrSizeOfDataFVarg(trh, &size, sizes); st != 0) {
    WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": GetTrSizeOfDataFVarg").c_str());
    return st;
  }
  TrHeader h{TRCODE_OKAY, 0, size};
  MV_Status st = PutTrResponse(trh, &h);
  const char* step = ": PutTrResponse";
  if (st == 0) {
    st = PutTrDataFVarg(trh, head);
    step = ": PutTrDataFVarg";
  }
  if (st != 0 && st != TR_ABORTED) WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + step).c_str());
  return st;
}

MV_Status AbandonList(TrHandle trh, const char* handler, MV_Status st) {
  WriteErrLog(ENG_HANDLER_LOG, st, (std::string(handler) + ": PutTrDataFVarg").c_str());
  return AbortTr(trh);
}
