// The request handlers of the remote-node requests served so far (the echo
// and the kill through another node's engine, the pull of another node's
// items) and of the node connection
// daemon's own requests (connection lifetime, configuration, statistics).
#pragma once

#include "base/status.h"
#include "pipeline.h"

MV_Status TR_RNC_ServerEcho(Exchange& ex);
MV_Status TR_RNC_ServerKill(Exchange& ex);
MV_Status TR_RNC_NodeItemsGet(Exchange& ex);
MV_Status TR_SNC_ConnectionLifeSet(Exchange& ex);
MV_Status TR_SNC_Configure(Exchange& ex);
// Codes 454 (records without their last word) and 475 (whole records).
MV_Status TR_SNC_StatsGet(Exchange& ex);
