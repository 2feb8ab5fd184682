// JSON values as the worker holds them: nlohmann::json trees, the nesting limit every
// reader keeps, and member lookup by the host's rule. The readers (reader.h) make
// them, the writer (writer.h) writes them, and records hold them as free-form values
// the code builds; those read are held as their text (free_form.h).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace vornel::wire {

using Value = nlohmann::json;

// Nesting deeper than this many levels fails a text, so that no input can exhaust the
// stack.
inline constexpr int max_depth = 10000;

// Looks a member up by its exact name, else by a case-insensitive match; nullptr when
// there is neither. `object` must be an object.
const Value* find_member(const Value& object, std::string_view name);
Value* find_member(Value& object, std::string_view name);

}  // namespace vornel::wire
