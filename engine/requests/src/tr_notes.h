// The request handlers of notes and projects.
#pragma once

#include "base/status.h"
#include "protocol/tr.h"

// Lets request dispatch reach the note and project handlers, which take the exchange by reference
// and return a status, so that a forward declaration of Exchange is enough here.
class Exchange;

MV_Status TR_dbNoteCreate(Exchange& ex);
MV_Status TR_dbNoteUpdate(Exchange& ex);
MV_Status TR_dbNoteDeleteById(Exchange& ex);
MV_Status TR_dbNoteGetById(Exchange& ex);
MV_Status TR_dbNoteSelect(Exchange& ex);
MV_Status TR_dbNoteEnum(Exchange& ex);
MV_Status TR_dbProjectCreate(Exchange& ex);
MV_Status TR_dbProjectUpdate(Exchange& ex);
MV_Status TR_dbProjectDeleteById(Exchange& ex);
MV_Status TR_dbProjectGetById(Exchange& ex);
MV_Status TR_dbProjectSelect(Exchange& ex);
MV_Status TR_dbProjectEnum(Exchange& ex);
