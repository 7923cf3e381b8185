// The core's log call: the caller's function name and line go with every line.
#pragma once

#include "common/logger.h"

#define TVLX_LOG(level, type, ...) log_write(level, type, __func__, __LINE__, __VA_ARGS__)
// For helpers that log under the name of the operation they serve.
#define TVLX_LOG_AS(function, level, type, ...) log_write(level, type, function, __LINE__, __VA_ARGS__)
