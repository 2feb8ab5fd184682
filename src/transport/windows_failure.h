// What a failed WinHTTP step says: a fixed English text for the system's code, whatever
// the machine's language, after the step's name. Windows only.
#pragma once

#include "platform/win32.h"
#include <winhttp.h>  // after <windows.h>, which it builds on

#include <string_view>

#include "transport/http.h"

namespace vornel::transport::winhttp {

// "<step>: <what the code means> (WinHTTP error <code>)", with the reasons a certificate
// was refused when the code is a TLS failure and secure_flags hold them.
PostFailure failure(Stage stage, std::string_view step, DWORD code, DWORD secure_flags = 0);

}  // namespace vornel::transport::winhttp
