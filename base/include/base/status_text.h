// The names and meanings of statuses, for the messages client programs show
// a person. Each layer keeps one table of its statuses beside their
// definitions; a row takes the name from the constant itself
// (MV_STATUS_TEXT), so no status is named twice.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "base/status.h"

struct MV_StatusText {
  MV_Status status;
  const char* name;
  const char* sentence;
};

#define MV_STATUS_TEXT(status, sentence) \
  MV_StatusText { status, #status, sentence }

// The row of st in the table, or null.
const MV_StatusText* MV_StatusTextFind(std::span<const MV_StatusText> table, MV_Status st);

// This layer's statuses that reach a person: the profile's (which the
// engine also answers clients with), the log's and the installation's.
std::span<const MV_StatusText> MV_BaseStatusTexts();

// "status 71951 TRN_TIMEOUT: <sentence>" from the first table that holds st;
// "status N" when none does.
std::string MV_StatusDescribe(MV_Status st, std::initializer_list<std::span<const MV_StatusText>> tables);
