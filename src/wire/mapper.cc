#include "wire/mapper.h"

namespace vornel::wire {

Error to_error(const DecodeFailure& failure) {
    if (failure.path.empty()) return Error{failure.what};
    // ".chapters[0].number" is named without its leading dot.
    const std::size_t from = failure.path[0] == '.' ? 1 : 0;
    return Error{failure.what + " at \"" + failure.path.substr(from) + "\""};
}

DecodeStatus Decoder::mismatch(const Value& v, const char* want) {
    return DecodeFailure{std::string("cannot read ") + type_name(v) + " into " + want, {}};
}

DecodeStatus Decoder::read_into(Value& v, std::string& f) {
    if (!v.is_string()) return mismatch(v, "string");
    f = std::move(v.get_ref<std::string&>());
    return {};
}

DecodeStatus Decoder::read_into(const Value& v, std::int64_t& f) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        f = v.get<std::int64_t>();
        return {};
    }
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) {
        f = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return {};
    }
    if (v.is_number()) {
        std::string number;
        (void)write(number, v);
        return DecodeFailure{"cannot read number " + number + " into 64-bit integer", {}};
    }
    return mismatch(v, "integer");
}

DecodeStatus Decoder::read_into(const Value& v, double& f) {
    if (!v.is_number()) return mismatch(v, "number");
    f = v.get<double>();
    return {};
}

DecodeStatus Decoder::read_into(const Value& v, bool& f) {
    if (!v.is_boolean()) return mismatch(v, "boolean");
    f = v.get<bool>();
    return {};
}

DecodeStatus Decoder::read_into(Value& v, Value& f) {
    if (!v.is_object()) return mismatch(v, "object");
    f = std::move(v);
    return {};
}

}  // namespace vornel::wire
