// Splits a byte stream into lines: a line ends at a line feed, loses one carriage
// return before it, and may hold at most `max_line` bytes; a last line without a line
// feed still counts. The buffer starts small and doubles up to the bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "channel/stream.h"

namespace vornel::channel {

class LineReader {
public:
    static constexpr std::size_t initial_buffer = 4096;
    static constexpr std::size_t max_buffer = 65536;  // one line and its line feed

    explicit LineReader(ByteSource& source) : source_(source), buffer_(initial_buffer) {}

    // The next line, valid until the next call; nullopt at end of input; an error for
    // a read failure or a line that does not fit the buffer.
    Result<std::optional<std::string_view>> next();

private:
    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t start_ = 0;    // first byte of the current line
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    std::size_t end_ = 0;      // end of the bytes read
    bool at_end_ = false;
};

}  // namespace vornel::channel
