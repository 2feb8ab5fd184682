// <windows.h> as every Windows file of the worker includes it - without its rarely used
// parts, and without the min and max macros that would break std::min - and what the
// Windows side of the platform seam shares with the Windows transport. Windows only.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

namespace vornel::platform {

// Windows keeps no error condition on a pipe whose reader has gone, for a wait to wake
// on; the pipe's own state says it, asked between slices of the wait. not_allowed: the
// handle lacks the right to read that state.
enum class PipeState { open, reader_gone, unknown, not_allowed };

PipeState pipe_state(NativeHandle pipe);

}  // namespace vornel::platform
