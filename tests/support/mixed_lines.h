// An endless, reproducible stream of the lines a host might send over a long session:
// valid requests of every method (none needing a gateway), broken JSON, random bytes,
// requests for unknown methods and lines just under the 65,535-byte bound. Each line
// comes with what its response must begin with, so a caller can check that every line
// was answered, in order, by the right kind of response.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace vornel::testing {

struct MixedLine {
    std::string text;      // with its line feed
    std::string expected;  // the response line, or its beginning when !exact
    bool exact = false;

    bool answered_by(std::string_view response) const {
        return exact ? response == expected : response.starts_with(expected);
    }
};

// The request for `method` in examples/requests.jsonl, with its line feed: params as a
// host sends them. Aborts when there is none.
std::string example_request(std::string_view method);

class MixedLines {
public:
    // The longest line generated, line feed excluded: the worker's bound.
    static constexpr std::size_t max_line = 65535;

    explicit MixedLines(std::uint64_t seed = 1);
    MixedLine next();

private:
    std::mt19937_64 random_;
    std::int64_t next_id_ = 1;
};

}  // namespace vornel::testing
