#include "wire/mapper.h"

namespace vornel::wire {

std::string Decoder::failure() const {
    if (path_.empty()) return what_;
    // ".chapters[0].number" is named without its leading dot.
    return what_ + " at \"" + path_.substr(path_[0] == '.' ? 1 : 0) + "\"";
}

bool Decoder::mismatch(const Value& v, const char* want) {
    failed_ = true;
    what_ = std::string("cannot read ") + type_name(v) + " into " + want;
    return false;
}

bool Decoder::read_into(Value& v, std::string& f) {
    if (!v.is_string()) return mismatch(v, "string");
    f = std::move(v.get_ref<std::string&>());
    return true;
}

bool Decoder::read_into(const Value& v, std::int64_t& f) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        f = v.get<std::int64_t>();
        return true;
    }
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= INT64_MAX) {
        f = static_cast<std::int64_t>(v.get<std::uint64_t>());
        return true;
    }
    if (v.is_number()) {
        failed_ = true;
        std::string number;
        (void)write(number, v);
        what_ = "cannot read number " + number + " into 64-bit integer";
        return false;
    }
    return mismatch(v, "integer");
}

bool Decoder::read_into(const Value& v, double& f) {
    if (!v.is_number()) return mismatch(v, "number");
    f = v.get<double>();
    return true;
}

bool Decoder::read_into(const Value& v, bool& f) {
    if (!v.is_boolean()) return mismatch(v, "boolean");
    f = v.get<bool>();
    return true;
}

bool Decoder::read_into(Value& v, Value& f) {
    if (!v.is_object()) return mismatch(v, "object");
    f = std::move(v);
    return true;
}

}  // namespace vornel::wire
