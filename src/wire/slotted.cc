#include "wire/slotted.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vornel::wire {
namespace {

// A string's escaped bytes without its quotes: the slot sits inside a string of the text.
void write_inside_string(Buffer& out, std::string_view value, Utf8 utf8) {
    const std::size_t start = out.size();
    write_string(out, value, utf8);
    const std::size_t quoted = out.size() - start;
    char* begin = out.room(0) - quoted;
    std::memmove(begin, begin + 1, quoted - 2);
    out.truncate(start + quoted - 2);
}

}  // namespace

SlottedText::SlottedText(std::string text, std::initializer_list<std::string_view> slots) : text_(std::move(text)) {
    std::size_t slot = 0;
    for (std::string_view name : slots) {
        std::string marker(1, '{');
        marker.append(name).push_back('}');
        for (std::size_t at = text_.find(marker); at != std::string::npos; at = text_.find(marker, at + marker.size())) {
            cuts_.push_back({at, marker.size(), slot});
        }
        ++slot;
    }
    std::sort(cuts_.begin(), cuts_.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
}

void SlottedText::write(Buffer& out, const std::vector<std::string>& values, Utf8 utf8) const {
    // A value is escaped where its slot first comes; where it comes again, those bytes
    // are copied (for the first few slots, which is all a template has).
    struct Escaped {
        std::size_t at = 0, size = 0;
        bool done = false;
    };
    std::array<Escaped, 8> escaped;
    std::size_t from = 0;
    for (const Cut& cut : cuts_) {
        out.put(std::string_view(text_).substr(from, cut.at - from));
        from = cut.at + cut.length;
        Escaped* seen = cut.slot < escaped.size() ? &escaped[cut.slot] : nullptr;
        if (seen != nullptr && seen->done) {
            char* to = out.room(seen->size);
            std::memcpy(to, out.view().data() + seen->at, seen->size);
            out.advance(to + seen->size);
            continue;
        }
        const std::size_t at = out.size();
        write_inside_string(out, values[cut.slot], utf8);
        if (seen != nullptr) *seen = {at, out.size() - at, true};
    }
    out.put(std::string_view(text_).substr(from));
}

}  // namespace vornel::wire
