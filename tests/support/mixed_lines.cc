/*
 * Produces a repeatable mix of good, failing and malformed request lines, each paired with the
 * answer it should get. next() draws a number, walks a ladder of cumulative bounds to choose the
 * kind of line, and fills it from the example requests, a fixed list of broken texts or random
 * bytes. Where the expected text is the complete answer the pair carries true; where it is just
 * the beginning, that flag is left out.
 */
#include "mixed_lines.h"

#include <array>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace vornel::testing {
namespace {

struct Example {
    std::string method;
    std::string params;  // compact JSON
};

Example example(std::string_view method) {
    auto request = nlohmann::json::parse(example_request(method));
    return {request.at("method").get<std::string>(), request.at("params").dump()};
}

// Held in a static so that the examples file is searched once, not for each line generated.
const Example& direct_plan() {
    static const Example plan = example("AiPromotion.GenerateDirectProductPlan");
    return plan;
}

const Example& project_report() {
    static const Example report = example("AiPromotion.GenerateProjectReport");
    return report;
}

std::string request(std::int64_t id, std::string_view method, std::string_view params) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")";
    line.append(method).append("\"");
    if (!params.empty()) line.append(R"(,"params":)").append(params);
    return line + "}\n";
}

std::string head(std::int64_t id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + ","; }

// Leaves the error object open: the caller adds the message and both closing braces.
std::string error_head(std::int64_t id, int code) {
    return head(id) + R"("error":{"code":)" + std::to_string(code) + ",";
}

// All of these are expected to give the parse error with id 0, even where an id can be read.
// 9223372036854775808 is one more than a signed 64-bit integer holds. No entry may contain a line
// feed, which would split it into two lines.
constexpr std::array broken_json = {
    "",
    "   \t",
    "[]",
    "null null",
    R"({"jsonrpc":"2.0","id":7,"method":"Worker.Ping")",
    R"({"jsonrpc":"2.0","id":"7","method":"Worker.Ping"})",
    R"({"jsonrpc":"2.0","id":1.5,"method":"Worker.Ping"})",
    R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"Worker.Ping"})",
    R"({"jsonrpc":"2.0","id":7,"method":"Worker.Ping"}})",
    "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"\xff\xfe\"",
    "\xEF\xBB\xBF{}",
};

}  // namespace

std::string example_request(std::string_view method) {
    const std::string path = VORNEL_EXAMPLES_DIR "/requests.jsonl";
    std::ifstream in(path);
    // The closing quote keeps a name from matching a longer one that starts with it. The file must
    // have no space after the colon.
    const std::string needle = "\"method\":\"" + std::string(method) + "\"";
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) return line + "\n";
    }
    std::fprintf(stderr, "no %s request in %s\n", std::string(method).c_str(), path.c_str());
    std::abort();
}

MixedLines::MixedLines(std::uint64_t seed) : random_(seed) {}

MixedLine MixedLines::next() {
    const std::int64_t id = next_id_++;
    // The bounds below are cumulative, in thousandths: pick < 380 makes 38% pings, and 380 to 529
    // makes 15% direct plans.
    const auto pick = std::uniform_int_distribution<int>(0, 999)(random_);
    auto between = [&](std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(random_);
    };
    auto parse_error = [&](std::string text) {
        return MixedLine{std::move(text) + "\n",
                         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32700,"message":"parse error"}})", true};
    };

    if (pick < 380) {
        return {request(id, "Worker.Ping", ""), head(id) + R"("result":{"message":"pong from vornel worker",)"};
    }
    if (pick < 530) {
        return {request(id, direct_plan().method, direct_plan().params), head(id) + R"("result":{)"};
    }
    if (pick < 630) {
        return {request(id, project_report().method, project_report().params), head(id) + R"("result":{)"};
    }
    if (pick < 780) {
        // Fails before any network work: no gateway is configured.
        return {request(id, "AiPromotion.AnalyzeProduct", R"({"product":{"id":"p-1"}})"),
                error_head(id, -32020) + R"("message":"ORVA_API_BASE_URL is required"}})", true};
    }
    if (pick < 785) {
        return {request(id, "Worker.WriteTestLog", R"({"timestamp":"x"})"),
                head(id) + R"("result":{"timestamp":"x"}})", true};
    }
    if (pick < 815) {
        return {request(id, "worker.ping", "{}"),
                error_head(id, -32601) + R"("message":"method not found"}})", true};
    }
    if (pick < 905) {
        return parse_error(broken_json[between(0, broken_json.size() - 1)]);
    }
    if (pick < 985) {
        std::string bytes(between(1, 512), '\0');
        // A line feed is drawn again, since it would end the line early and bring a second answer.
        for (char& c : bytes) {
            do c = static_cast<char>(random_()); while (c == '\n');
        }
        return parse_error(std::move(bytes));
    }
    // Near the bound: large enough to make the reader grow its buffer to the limit.
    const std::size_t length = between(max_line - 512, max_line);
    if (pick < 993) {
        std::string line = request(id, "Worker.Ping", R"({"padding":""})");
        // The size counts the line feed, which length does not. With id 1 the request is 71 bytes
        // before its feed, so a length of 1000 would take 929 bytes of padding, put between the
        // two quotes of the empty string.
        const std::size_t pad = length - (line.size() - 1);
        line.insert(line.find(R"(""})") + 1, std::string(pad, 'p'));
        return {std::move(line), head(id) + R"("result":{"message":"pong from vornel worker",)"};
    }
    // Opens like a real request and goes on with printable characters, space to tilde, so no line
    // feed can occur. The expected id is still 0, not the one written here.
    std::string junk = head(id);
    while (junk.size() < length) junk += static_cast<char>(' ' + random_() % 95);
    return parse_error(std::move(junk));
}

}  // namespace vornel::testing
