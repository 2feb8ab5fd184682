// RFC 3339 timestamps of local wall-clock time, as the host and the log expect them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vornel::platform {

// "2026-03-05T09:04:05+08:00"; "Z" for a zero offset.
std::string rfc3339(const LocalTime& t);
// As rfc3339, with the fraction of the second after a point, up to nine digits and
// trailing zeros dropped; no point for a whole second.
std::string rfc3339_nano(const LocalTime& t);

}  // namespace vornel::platform
