// The wire reader on any bytes: whatever it reads must be the whole text, must write,
// and the text written must read back as the same value and write back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checks.h"
#include "wire/reader.h"
#include "wire/writer.h"

namespace {

using vornel::wire::Value;
using namespace vornel::fuzz;

bool same_number(const Value& a, const Value& b) {
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    // The reader gives non-negative integers as unsigned and "-0" as signed, so an
    // integer is compared as its sign and its bits.
    auto exact = [](const Value& v) {
        if (v.is_number_unsigned()) return std::pair(false, v.get<std::uint64_t>());
        auto i = v.get<std::int64_t>();
        return std::pair(i < 0, static_cast<std::uint64_t>(i));
    };
    return exact(a) == exact(b);
}

// Compares without recursion (values nest up to the reader's limit). Numbers compare
// by value. Sets `negative_zero` when `a` holds the double -0, which is written "-0"
// and so reads back as the integer 0.
bool same_value(const Value& a, const Value& b, bool& negative_zero) {
    std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x->is_number() && y->is_number()) {
            if (x->is_number_float() && x->get<double>() == 0 && std::signbit(x->get<double>())) {
                negative_zero = true;
            }
            if (!same_number(*x, *y)) return false;
            continue;
        }
        if (x->type() != y->type()) return false;
        if (x->is_array() || x->is_object()) {
            if (x->size() != y->size()) return false;
            for (auto i = x->cbegin(), j = y->cbegin(); i != x->cend(); ++i, ++j) {
                if (x->is_object() && i.key() != j.key()) return false;
                pending.emplace_back(&*i, &*j);
            }
        } else if (*x != *y) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto value = vornel::wire::parse(input);
    if (!value) return 0;

    // Nothing may follow the value: were "<input>x" read too, some of the input was not.
    check(!vornel::wire::parse(std::string(input) + "x").ok(), "text after the value is ignored", input);

    std::string text;
    vornel::Status written = vornel::wire::write(text, *value);
    check(written.ok(), "write fails on what parse read", written.ok() ? "" : written.error().message);
    check_host_json(text, "written text is not valid JSON in UTF-8");

    auto again = vornel::wire::parse(text);
    check(again.ok(), "written text does not read back", text);
    bool negative_zero = false;
    check(same_value(*value, *again, negative_zero), "written text reads back as another value", text);

    std::string text_again;
    check(vornel::wire::write(text_again, *again).ok(), "second write fails", text);
    check(text_again == text || negative_zero, "second write differs", text + "\n" + text_again);

    // Indenting costs white space that grows with the square of the depth.
    if (size > 2048) return 0;
    std::string indented;
    check(vornel::wire::write_indented(indented, *value).ok(), "indented write fails", text);
    auto from_indented = vornel::wire::parse(indented);
    check(from_indented.ok() && same_value(*value, *from_indented, negative_zero),
          "indented text reads back as another value", indented);
    return 0;
}
