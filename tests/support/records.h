// Records to and from JSON text in tests; text that does not read or fit fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "wire/mapper.h"

namespace vornel::testing {

template <class Record>
Record decoded(const std::string& json) {
    Record record;
    wire::Reader reader;
    const Status read = wire::parse_into(reader, json, record);
    EXPECT_TRUE(read.ok()) << json << ": " << (read.ok() ? "" : read.error().message);
    return record;
}

std::string encoded(const auto& record) {
    std::string out;
    EXPECT_TRUE(wire::encode(out, record).ok());
    return out;
}

}  // namespace vornel::testing
