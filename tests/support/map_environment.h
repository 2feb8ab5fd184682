// An environment held in a map, which a test hands to the code under test in place of
// the process's own: what one test sets is seen by nobody else, and nothing is left
// behind when a check fails. Names match exactly, as on POSIX.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace vornel::testing {

class MapEnvironment final : public platform::Environment {
public:
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values = {})
        : values_(values) {}

    void set(const std::string& name, std::string value) { values_[name] = std::move(value); }
    void unset(std::string_view name) {
        if (auto found = values_.find(name); found != values_.end()) values_.erase(found);
    }

    std::string get(std::string_view name) const override {
        const auto found = values_.find(name);
        return found == values_.end() ? std::string() : found->second;
    }
    void get_views(std::span<const std::string_view> names, std::span<std::string_view> values) const override {
        std::transform(names.begin(), names.end(), values.begin(), [this](std::string_view name) {
            const auto found = values_.find(name);
            return found == values_.end() ? std::string_view() : std::string_view(found->second);
        });
    }
    // Not fixed: a test may set a variable between two calls.
    bool fixed() const override { return false; }

private:
    std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace vornel::testing
