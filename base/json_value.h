// The JSON value type in full, for the source files that read or build
// values; headers include base/json.h, which only declares it.
#pragma once

#include <nlohmann/json.hpp>

#include "base/json.h"
