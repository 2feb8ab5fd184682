// The line server's byte source and sink, and the log's output, in memory: for driving
// a server in-process as the worker's standard streams would.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "channel/stream.h"
#include "log/logger.h"

namespace vornel::testing {

// Hands out `data` a few bytes at a time, so lines arrive split across reads.
class MemorySource final : public channel::ByteSource {
public:
    explicit MemorySource(std::string data, std::size_t chunk = 7) : data_(std::move(data)), chunk_(chunk) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, chunk_, data_.size() - at_});
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

class MemorySink final : public channel::ByteSink {
public:
    Status write(std::string_view bytes) override {
        ++writes;
        if (fail) return Error{"broken pipe"};
        out.append(bytes);
        return {};
    }
    std::string out;
    int writes = 0;
    bool fail = false;
};

class CapturedLog final : public log::Output {
public:
    explicit CapturedLog(std::string& into) : into_(into) {}
    Status write(std::string_view line) override {
        into_.append(line);
        return {};
    }

private:
    std::string& into_;
};

}  // namespace vornel::testing
