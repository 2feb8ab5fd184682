/*
 * Turns single JSON nodes into plain field types and words the failures. Decoder::read in the
 * header deals with null first and then picks an overload here by the field's type; records,
 * vectors and optionals recurse back through it. Each overload tests the node's kind before taking
 * its value, and leaves the field untouched on failure. Failures start with an empty path, which
 * the callers extend on the way out and to_error finally joins into one message.
 */
#include "wire/mapper.h"

#include <charconv>

namespace vornel::wire {

Error to_error(const DecodeFailure& failure) {
    if (failure.path.empty()) return Error{failure.what};
    // ".chapters[0].number" is named without its leading dot.
    const std::size_t from = failure.path[0] == '.' ? 1 : 0;
    return Error{failure.what + " at \"" + failure.path.substr(from) + "\""};
}

// The path stays empty because the node doesn't know where it sits: for a bad number, the record
// adds ".number", the vector puts "[0]" before it, and the outer record ".chapters".
DecodeStatus Decoder::mismatch(const Node& v, const char* want) {
    return DecodeFailure{std::string("cannot read ") + v.type_name() + " into " + want, {}};
}

DecodeStatus Decoder::read_into(const Node& v, std::string& f) {
    if (v.kind() != Node::Kind::string) return mismatch(v, "string");
    v.move_string_out(f);
    return {};
}

DecodeStatus Decoder::read_into(const Node& v, std::string_view& f) {
    if (v.kind() != Node::Kind::string) return mismatch(v, "string");
    f = v.string();
    return {};
}

DecodeStatus Decoder::read_into(const Node& v, std::int64_t& f) {
    if (v.kind() == Node::Kind::signed_integer) {
        f = v.signed_integer();
        return {};
    }
    // Both readers deliver non-negative integers as unsigned, so this is the usual way in for
    // them: 9223372036854775807 passes, 9223372036854775808 falls through to the failure below.
    if (v.kind() == Node::Kind::unsigned_integer && v.unsigned_integer() <= INT64_MAX) {
        f = static_cast<std::int64_t>(v.unsigned_integer());
        return {};
    }
    if (!v.is_number()) return mismatch(v, "integer");
    // The number as the writer writes it: an integer beyond the signed range, or a double.
    std::string number;
    // Tested first because number() would give an infinity here, which write_double cannot write.
    if (v.kind() == Node::Kind::out_of_range) {
        number = v.number_text();
    } else if (v.kind() == Node::Kind::unsigned_integer) {
        char digits[24];
        // The longest unsigned 64-bit value has 20 digits, so to_chars always fits; it adds no
        // terminator, hence the end pointer.
        number.assign(digits, std::to_chars(digits, digits + sizeof digits, v.unsigned_integer()).ptr);
    } else {
        (void)write_double(number, v.number());
    }
    return DecodeFailure{"cannot read number " + number + " into 64-bit integer", {}};
}

DecodeStatus Decoder::read_into(const Node& v, double& f) {
    if (!v.is_number()) return mismatch(v, "number");
    // Without this the field would silently become infinite.
    if (v.kind() == Node::Kind::out_of_range) return DecodeFailure{beyond_range(v.number_text()), {}};
    f = v.number();
    return {};
}

DecodeStatus Decoder::read_into(const Node& v, bool& f) {
    if (v.kind() != Node::Kind::boolean) return mismatch(v, "boolean");
    f = v.boolean();
    return {};
}

DecodeStatus Decoder::read_into(const Node& v, Value& f) {
    if (v.kind() != Node::Kind::object) return mismatch(v, "object");
    // A number beyond double range inside the object fails it whole, and the path then names the
    // object, not the number's own member.
    auto tree = v.move_out();
    if (!tree) return DecodeFailure{tree.error().message, {}};
    f = std::move(*tree);
    return {};
}

DecodeStatus Decoder::read_into(const Node& v, FreeForm& f) {
    if (v.kind() != Node::Kind::object) return mismatch(v, "object");
    auto written = FreeForm::of(v);
    if (!written) return DecodeFailure{written.error().message, {}};
    f = std::move(*written);
    return {};
}

}  // namespace vornel::wire
