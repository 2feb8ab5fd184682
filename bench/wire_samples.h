// The texts the wire benchmark reads and writes, built the same way on every run: a
// request line of about 64 KB (a project report with many SKUs, Chinese reviews and
// prices) and a gateway reply of 4 MiB (a tool call whose arguments are a large report
// as a JSON string, Chinese content, and token log-probabilities: deep, number-heavy).
#pragma once

#include <string>

namespace vornel::bench {

std::string request_line_64k();  // under the 65,535-byte line bound
std::string gateway_reply_4m();  // at most 4,194,304 bytes, the reply limit

}  // namespace vornel::bench
