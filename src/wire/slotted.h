// JSON text written once with slots inside its strings, filled in each time it is
// written again: a value that is the same but for a few strings (a template with a
// name in it) then costs a copy of its bytes and the escaping of those strings. The
// slots are found once, in the written text; a value is never read for slots.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "wire/writer.h"

namespace vornel::wire {

class SlottedText {
public:
    SlottedText() = default;
    // `text`, written by this layer, cut at every `{name}` of `slots` inside its
    // strings: base/text.h's form of a slot, which the writer leaves as it is.
    SlottedText(std::string text, std::initializer_list<std::string_view> slots);

    bool empty() const { return text_.empty(); }
    // Writes the text with `values[i]`, escaped by the writer's rules, in the place of
    // each `{name}` of the i-th slot; `values` holds one string for every slot.
    void write(Buffer& out, const std::vector<std::string>& values, Utf8 utf8) const;

private:
    struct Cut {
        std::size_t at;
        std::size_t length;
        std::size_t slot;
    };
    std::string text_;
    std::vector<Cut> cuts_;  // in the order of the text
};

// A slotted text and the strings for its slots, in the order the text was cut with.
struct Filled {
    const SlottedText* text = nullptr;
    std::vector<std::string> values;
};

}  // namespace vornel::wire
