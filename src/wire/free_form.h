// Free-form JSON values in records (a product, a tool's arguments): values the worker
// passes on without reading them through, held as the compact text the writer writes
// for their tree, and copied as they are into every text they go into. That text is
// written once, when the value is read, straight from what the reader read, with no
// tree in between: the same bytes `write` (writer.h) gives for the tree the reader
// would have built, so members come in byte order of their names, one per name, with
// the later value of a name given twice, and an integer -0 as -0. Written without
// recursion; valid UTF-8. Of a value's members only a string member is ever read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "wire/reader.h"
#include "wire/value.h"

namespace vornel::wire {

class FreeForm {
public:
    FreeForm() = default;  // null

    // The value as read. Fails where its tree cannot be made: on a number beyond the
    // double range, the first in the text's order (`beyond_range`).
    static Result<FreeForm> of(const Node& value);
    // A value built in code, written as `write` writes it; fails on a double that is
    // not finite.
    static Result<FreeForm> of(const Value& tree);

    bool is_null() const { return text_.empty(); }
    bool is_object() const { return !text_.empty() && text_[0] == '{'; }
    // Null, or an object or array with nothing in it.
    bool empty() const { return text_.empty() || text_ == "{}" || text_ == "[]"; }
    // The compact text; "null" for null.
    std::string_view text() const { return text_.empty() ? std::string_view("null") : std::string_view(text_); }

    // An object's member named exactly `name`, when it is a string; nothing for any
    // other member or value.
    std::optional<std::string> string_member(std::string_view name) const;

private:
    explicit FreeForm(std::string text) : text_(std::move(text)) {}

    std::string text_;  // empty for null
};

// Appends what `write_indented` writes for the value whose compact text, as `write`,
// `encode` or FreeForm wrote it, is `compact`.
void indent(std::string& out, std::string_view compact);

}  // namespace vornel::wire
