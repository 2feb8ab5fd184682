/*
 * Builds JSON schema pieces as plain values; a list is an "array" schema with its item schema
 * moved in under "items", so calls can nest.
 */
#include "promotion/chat.h"

#include <utility>

namespace vornel::promotion {

wire::Value schema_of(const char* type, const char* description) {
    wire::Value schema = {{"type", type}};
    if (description != nullptr) schema["description"] = description;
    return schema;
}

wire::Value schema_list_of(wire::Value items, const char* description) {
    wire::Value list = schema_of("array", description);
    list["items"] = std::move(items);
    return list;
}

}  // namespace vornel::promotion
