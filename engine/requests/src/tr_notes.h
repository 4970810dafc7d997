// The request handlers of notes and projects.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

MV_Status TR_dbNoteCreate(TrHandle trh);
MV_Status TR_dbNoteUpdate(TrHandle trh);
MV_Status TR_dbNoteDeleteById(TrHandle trh);
MV_Status TR_dbNoteGetById(TrHandle trh);
MV_Status TR_dbNoteSelect(TrHandle trh);
MV_Status TR_dbNoteEnum(TrHandle trh);
MV_Status TR_dbProjectCreate(TrHandle trh);
MV_Status TR_dbProjectUpdate(TrHandle trh);
MV_Status TR_dbProjectDeleteById(TrHandle trh);
MV_Status TR_dbProjectGetById(TrHandle trh);
MV_Status TR_dbProjectSelect(TrHandle trh);
MV_Status TR_dbProjectEnum(TrHandle trh);
