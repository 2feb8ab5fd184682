// The Windows side of the seam. Everything that names a file or reads the environment
// goes through the wide-character API: the narrow one speaks the user's ANSI code page,
// which cannot hold most non-ASCII folder names (a Chinese user name in the profile path
// on a machine set to another language, say). Texts cross this seam as UTF-8.
#include "platform/win32.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/utf16.h"

namespace vornel::platform {
namespace {

// The system's own text for the code, in the user's language, without its line end.
std::string system_message(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (n > 0 && text != nullptr) {
        message = narrow(std::wstring_view(text, n));
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
    }
    if (text != nullptr) ::LocalFree(text);
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

Error system_error(std::string_view what, DWORD code) {
    std::string text(what);
    text.append(": ").append(system_message(code));
    return Error{std::move(text)};
}

// WriteFile takes at most 4 GiB at once and may write less than asked on a pipe.
Status write_all(HANDLE handle, std::string_view bytes, std::string_view name) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return system_error(std::string("write ").append(name), ERROR_INVALID_HANDLE);
    }
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
            return system_error(std::string("write ").append(name), ::GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return {};
}

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Length of the part of a path that names a volume and cannot be created: "C:", a
// drive's root "C:\", a share "\\server\share\" or a "\\?\" prefix with what it holds.
std::size_t root_length(std::wstring_view p) {
    if (p.size() >= 2 && p[1] == L':') return p.size() >= 3 && is_separator(p[2]) ? 3 : 2;
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        std::size_t n = 2;
        if (p.size() >= 4 && (p[2] == L'?' || p[2] == L'.') && is_separator(p[3])) {
            n = 4;
            if (p.size() >= 6 && p[5] == L':') return p.size() >= 7 ? 7 : 6;
        }
        for (int parts = 0; parts < 2 && n < p.size(); ++parts) {
            while (n < p.size() && !is_separator(p[n])) ++n;
            if (n < p.size()) ++n;
        }
        return n;
    }
    return 0;
}

enum class Kind { missing, directory, other };

Kind kind_of(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::other;
}

Status create_wide(const std::wstring& dir, const std::string& shown) {
    switch (kind_of(dir)) {
        case Kind::directory: return {};
        case Kind::other: return system_error("mkdir " + shown, ERROR_DIRECTORY);
        case Kind::missing: break;
    }
    // The parent first, then this one; one that appears meanwhile is fine.
    std::size_t end = dir.size();
    while (end > 0 && is_separator(dir[end - 1])) --end;
    std::size_t cut = end;
    while (cut > 0 && !is_separator(dir[cut - 1])) --cut;
    while (cut > 0 && is_separator(dir[cut - 1])) --cut;
    if (cut > 0 && cut > root_length(dir)) {
        if (Status s = create_wide(dir.substr(0, cut), shown); !s) return s;
    }
    if (!::CreateDirectoryW(dir.c_str(), nullptr)) {
        const DWORD err = ::GetLastError();
        if (kind_of(dir) == Kind::directory) return {};
        return system_error("mkdir " + shown, err);
    }
    return {};
}

std::int64_t ticks_of(const FILETIME& t) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 |
                                     t.dwLowDateTime);
}

}  // namespace

PipeState pipe_state(NativeHandle pipe) {
    if (pipe == nullptr || pipe == INVALID_HANDLE_VALUE || ::GetFileType(pipe) != FILE_TYPE_PIPE) {
        return PipeState::unknown;
    }
    struct PipeLocalInformation {  // FILE_PIPE_LOCAL_INFORMATION
        ULONG type, configuration, maximum_instances, current_instances, inbound_quota,
            read_data_available, outbound_quota, write_quota_available, state, end;
    };
    struct IoStatus {  // IO_STATUS_BLOCK
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using Query = LONG(NTAPI*)(HANDLE, IoStatus*, void*, ULONG, ULONG);
    static const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    constexpr ULONG file_pipe_local_information = 24;
    constexpr ULONG disconnected = 1, closing = 4;
    constexpr LONG access_denied = static_cast<LONG>(0xC0000022);
    constexpr LONG pipe_broken = static_cast<LONG>(0xC000014B);
    constexpr LONG pipe_disconnected = static_cast<LONG>(0xC00000B0);
    constexpr LONG pipe_closing = static_cast<LONG>(0xC00000B1);
    if (query == nullptr) return PipeState::unknown;
    PipeLocalInformation information{};
    IoStatus io{};
    const LONG status = query(pipe, &io, &information, sizeof information, file_pipe_local_information);
    if (status == pipe_broken || status == pipe_disconnected || status == pipe_closing) return PipeState::reader_gone;
    if (status == access_denied) return PipeState::not_allowed;
    if (status < 0) return PipeState::unknown;
    return information.state == closing || information.state == disconnected ? PipeState::reader_gone
                                                                              : PipeState::open;
}

Status check_watchable(NativeHandle handle) {
    if (pipe_state(handle) != PipeState::not_allowed) return {};
    return Error{"the pipe's state may not be read (its handle lacks FILE_READ_ATTRIBUTES)"};
}

void init_process() {
    // The streams are Win32 handles written with WriteFile, but anything that still goes
    // through the C runtime must not turn "\n" into "\r\n" or stop reading at ^Z.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The worker runs without a console or a user watching it: a failure must come back
    // as an error value, never as a dialog box that waits for a click nobody will make.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

namespace {

std::string read_variable(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0) return {};  // unset, or set to empty text: alike to every caller
        if (n < value.size()) {
            value.resize(n);
            return narrow(value);
        }
        value.resize(n);  // n counts the terminator when the buffer was too small
    }
}

class ProcessEnvironment final : public Environment {
public:
    std::string get(std::string_view name) const override { return read_variable(std::string(name).c_str()); }
    void get_views(std::span<const std::string_view> names, std::span<std::string_view> values) const override;
    bool fixed() const override { return true; }
};

}  // namespace

void ProcessEnvironment::get_views(std::span<const std::string_view> names,
                                   std::span<std::string_view> values) const {
    // Names are matched without regard to case here, which only the system does right:
    // each is asked for on its own, and its converted value kept for the views.
    thread_local std::vector<std::string> kept;
    kept.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        kept[i] = read_variable(std::string(names[i]).c_str());
        values[i] = kept[i];
    }
}

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

LocalTime local_now() {
    // The zone is the one active now, with this year's daylight-saving dates, read anew
    // for every call (a cheap query of the kernel), so a zone the user changes while the
    // worker runs shows on the next line.
    FILETIME now_utc{};
    ::GetSystemTimePreciseAsFileTime(&now_utc);
    const std::int64_t ticks = ticks_of(now_utc);  // 100 ns since 1601 UTC
    SYSTEMTIME utc{}, local{};
    ::FileTimeToSystemTime(&now_utc, &utc);
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
    FILETIME local_file{};
    ::SystemTimeToFileTime(&local, &local_file);
    // Both sides hold whole milliseconds here, and offsets are whole minutes.
    const std::int64_t whole_ms = ticks - ticks % 10000;
    const auto offset = static_cast<int>((ticks_of(local_file) - whole_ms) / 10000000);
    return LocalTime{local.wYear,   local.wMonth,  local.wDay,
                     local.wHour,   local.wMinute, local.wSecond,
                     static_cast<long>(ticks % 10000000) * 100,
                     offset};
}

Status create_directories(const std::string& dir) { return create_wide(widen(dir), dir); }

Status append_to_file(const std::string& path, std::string_view payload) {
    // Append-only access makes every write land at the end of the file, also when other
    // workers append to the same day's file; sharing lets them, and a reader, open it.
    HANDLE file = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_error("open " + path, ::GetLastError());
    Status written = write_all(file, payload, path);
    ::CloseHandle(file);
    return written;
}

Result<std::size_t> read_stdin(char* buffer, std::size_t size) {
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::size_t{0};
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!::ReadFile(input, buffer, chunk, &got, nullptr)) {
        const DWORD err = ::GetLastError();
        // A pipe whose writer closed it reports that as an error, not as end of input.
        if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return std::size_t{0};
        // The line server names the stream itself ("read stdin: ..."); the system's own
        // words are all this adds.
        return Error{system_message(err)};
    }
    return std::size_t{got};
}

bool stdin_waiting() { return true; }

NativeHandle stdout_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

Status write_stdout(std::string_view bytes) {
    return write_all(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, "stdout");
}

Status write_stderr(std::string_view bytes) {
    return write_all(::GetStdHandle(STD_ERROR_HANDLE), bytes, "stderr");
}

}  // namespace vornel::platform
