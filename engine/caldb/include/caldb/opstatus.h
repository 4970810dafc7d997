// The operations' statuses now live with the layer's own.
#pragma once

#include "caldb/status.h"
