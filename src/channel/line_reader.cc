/*
 * Cuts lines out of one growing buffer: each round looks for a line feed in the bytes not yet
 * searched, and only when there is none makes room and reads more. The returned view points into
 * that buffer, whose bytes the next call may move or reallocate.
 */
#include "channel/line_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vornel::channel {
namespace {

std::string_view drop_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

Result<std::optional<std::string_view>> LineReader::next() {
    for (;;) {
        char* data = buffer_.data();
        auto* from = data + start_ + scanned_;
        if (auto* feed = static_cast<char*>(std::memchr(from, '\n', end_ - start_ - scanned_))) {
            std::string_view line(data + start_, static_cast<std::size_t>(feed - (data + start_)));
            start_ = static_cast<std::size_t>(feed - data) + 1;
            scanned_ = 0;
            return std::optional(drop_cr(line));
        }
        // Counted from start_, so the move below leaves it right, and a line arriving in pieces is
        // not searched again from its beginning.
        scanned_ = end_ - start_;
        if (at_end_) {
            if (start_ == end_) return std::optional<std::string_view>();
            std::string_view line(data + start_, end_ - start_);
            start_ = end_;
            scanned_ = 0;
            return std::optional(drop_cr(line));
        }
        // Moving first means a full buffer holds one unfinished line: with start_ 4000 and end_
        // 4096, 96 bytes move and 4000 become free without growing.
        if (start_ > 0) {
            std::memmove(data, data + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
        }
        if (end_ == buffer_.size()) {
            if (buffer_.size() >= max_buffer) {
                return Error{"line too long: more than " + std::to_string(max_buffer - 1) +
                             " bytes before its line feed"};
            }
            buffer_.resize(std::min(buffer_.size() * 2, max_buffer));
        }
        auto n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
        if (!n) return n.error();
        if (*n == 0) {
            at_end_ = true;
        } else {
            end_ += *n;
        }
    }
}

}  // namespace vornel::channel
