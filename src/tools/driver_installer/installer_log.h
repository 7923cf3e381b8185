// The installer's one log call: its own function name and line.
#pragma once

#include "common/logger.h"

#define HWSETUP_LOG(level, ...) log_write(level, LOG_TYPE_DRIVER, __func__, __LINE__, __VA_ARGS__)
