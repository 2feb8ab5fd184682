// The bytes the line server reads and writes, behind two narrow interfaces, so that
// tests can feed it from memory and the worker from its standard streams.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace vornel::channel {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `size` bytes; 0 means end of input.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // Whether a read would return at once (bytes, the end or an error); a source that
    // cannot tell says so, and its reader is never idle.
    virtual bool waiting() { return true; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes the whole of `bytes` as one write.
    virtual Status write(std::string_view bytes) = 0;
};

}  // namespace vornel::channel
