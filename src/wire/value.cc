/*
 * Finds an object's member by its exact name first, and only when that fails scans for a
 * case-insensitive match, so an exact key wins over a folded one.
 */
#include "wire/value.h"

#include <utility>

#include "base/text.h"

namespace vornel::wire {

const Value* find_member(const Value& object, std::string_view name) {
    const auto& members = object.get_ref<const Value::object_t&>();
    if (auto it = members.find(name); it != members.end()) return &it->second;
    for (const auto& [key, member] : members) {
        if (text::equal_fold(key, name)) return &member;
    }
    return nullptr;
}

Value* find_member(Value& object, std::string_view name) {
    return const_cast<Value*>(find_member(std::as_const(object), name));
}

}  // namespace vornel::wire
