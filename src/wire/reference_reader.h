// The reference reader: nlohmann's parser behind the Unicode repair, by the rules of
// reader.h. It reads every text the fast reader leaves (a byte-order mark, "-0", broken
// Unicode, numbers beyond 64 bits or beyond the double range, a failure) and words every
// failure. Internal to src/wire and its testing library.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "wire/value.h"

namespace vornel::wire::reference {

// Whether `text` starts with a byte-order mark, which no reader takes.
bool has_bom(std::string_view text);

// The tree of `text` into `root`, or the words for why the text is not JSON the worker
// reads. The tree may hold the two numbers its own types cannot, each as a binary value
// with the number's text, a type that JSON text never yields: the integer -0, which a
// record reads as 0 and a free-form value holds as -0.0, and a number beyond the double
// range, which only a member nothing reads may hold.
// `repaired` is what repair_unicode made of `text` (or `text` itself, where it needed
// no repair) when the caller has repaired it already.
Status read_tree(std::string_view text, Value& root, std::optional<std::string_view> repaired = {});

inline constexpr std::string_view negative_zero = "-0";

// The text of such a number.
std::string_view marker_number(const Value& marker);

// The first number beyond the double range in a tree, in the text's order; nullptr when
// it holds none. With `mend`, each integer -0 becomes -0.0 on the way, as a free-form
// value holds it.
const Value* find_overflow(Value& tree, bool mend);

}  // namespace vornel::wire::reference
