/*
 * Turns a failed engine call, or a failure the layer finds itself, into log lines and hands the
 * caller's status back.
 */
#include "dblog.h"

#include <string>

#include "base/log.h"
#include "pl/error.h"

void DbErrorLog(DB_STATUS engine, const char* operation, const char* call) {
  const std::string step = std::string(operation) + ": " + call;
  WriteErrLogFormat(DBVERR_LOG, "db_ORVIA ERROR %ld -> %s", engine, step.c_str());
}

MV_Status DbFailure(std::uint32_t logId, MV_Status status, DB_STATUS engine, const char* operation,
                    const char* call) {
  DbErrorLog(engine, operation, call);
  const std::string text = std::string(operation) + ": db_ORVIA error";
  return LayerFailure(logId, status, text.c_str());
}

MV_Status LayerFailure(std::uint32_t logId, MV_Status status, const char* text) {
  // The caller loses any pending system error here, so one it still needs must be read beforehand.
  pl::set_last_error(0);
  return MV_LogFailure(logId, status, text);
}
