// Splits a byte stream into lines: a line ends at a line feed, loses one carriage
// return before it, and may hold at most 65,535 bytes; a last line without a line
// feed still counts. Each read asks for all the room the buffer has, one line's bound,
// so that a host writing ahead is read in as few calls as the pipe allows (every read
// of a full pipe wakes its writer); the buffer's pages are touched only as bytes
// arrive, so a host that sends short lines one at a time costs one page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "channel/stream.h"

namespace vornel::channel {

class LineReader {
public:
    static constexpr std::size_t max_buffer = 65536;  // one line and its line feed

    // The buffer is left uninitialised: only what is read into it is ever read.
    explicit LineReader(ByteSource& source) : source_(source), buffer_(new char[max_buffer]) {}

    // The next line, valid until the next call; nullopt at end of input; an error for
    // a read failure or a line that does not fit the buffer.
    Result<std::optional<std::string_view>> next();

private:
    ByteSource& source_;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;    // first byte of the current line
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    std::size_t end_ = 0;      // end of the bytes read
    bool at_end_ = false;
};

}  // namespace vornel::channel
