/*
 * Joins a directory and a name with the platform's separator and tidies the result purely as text,
 * without looking at the file system. A volume name is set aside first, the rest is split into
 * parts that resolve "." and "..", and the pieces are put together again.
 */
#include <vector>

#include "platform/platform.h"

namespace vornel::platform {
namespace {

#ifdef _WIN32
constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }
constexpr char separator = '\\';
#else
constexpr bool is_separator(char c) { return c == '/'; }
constexpr char separator = '/';
#endif

// Length of a leading volume name ("C:", "\\server\share"), Windows only.
std::size_t volume_length([[maybe_unused]] std::string_view p) {
#ifdef _WIN32
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
        // Only the two characters count, so "C:x" keeps its meaning as a path relative to the
        // drive and gains no separator.
        return 2;
    }
    if (p.size() >= 5 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2])) {
        std::size_t n = 3;
        while (n < p.size() && !is_separator(p[n])) ++n;
        // A share name must follow the server: "\\server\" alone has no volume.
        if (n + 1 < p.size()) {
            ++n;
            while (n < p.size() && !is_separator(p[n])) ++n;
            return n;
        }
    }
#endif
    return 0;
}

std::string clean(std::string_view path) {
    std::size_t vol = volume_length(path);
    std::string volume(path.substr(0, vol));
    path.remove_prefix(vol);
    bool rooted = !path.empty() && is_separator(path[0]);
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        std::size_t start = i;
        while (i < path.size() && !is_separator(path[i])) ++i;
        std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // "a/b/../c" becomes "a/c", but a leading ".." has nothing to cancel, so "../../a"
            // stays whole.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) continue;  // "/.." is "/"
        }
        parts.push_back(part);
    }
    std::string out = volume;
    if (rooted) out += separator;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += separator;
        out.append(parts[k]);
    }
    // Nothing left, as for "" or "a/..", means the current directory.
    if (out.size() == volume.size() && !rooted) out += '.';
    return out;
}

}  // namespace

std::string join_path(std::string_view dir, std::string_view name) {
    // Joining to an empty directory would put a separator first and turn "x" into "/x".
    if (dir.empty()) return clean(name);
    std::string joined(dir);
    joined += separator;
    joined.append(name);
    return clean(joined);
}

}  // namespace vornel::platform
