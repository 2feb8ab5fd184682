/*
 * Writes the JSON-RPC lines the tests send or expect, and takes error texts and log messages back
 * out of what the worker wrote. The builders join text instead of serializing a tree, so member
 * order and spacing stay fixed for comparing whole lines. The readers record a mismatch as a test
 * failure and still return, so the calling test goes on.
 */
#include "host_lines.h"

#include <gtest/gtest.h>

#include <regex>

#include "wire/reader.h"
#include "wire/writer.h"

namespace vornel::testing {

const std::string log_head = R"(\[vornel-worker\] \d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";

std::string request_line(std::int64_t id, std::string_view method, std::string_view params) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":)";
    wire::write_string(line, method);
    if (!params.empty()) line.append(R"(,"params":)").append(params);
    return line + "}\n";
}

std::string result_line(std::int64_t id, std::string_view result) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)";
    line.append(result);
    return line + "}";
}

std::string error_line(std::int64_t id, std::int64_t code, std::string_view message) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"error":{"code":)" +
                       std::to_string(code) + R"(,"message":)";
    wire::write_string(line, message);
    return line + "}}";
}

std::string error_text(const std::string& line, std::int64_t code) {
    auto tree = wire::parse(line);
    // The order matters: each condition makes the access in the next one valid.
    if (!tree.ok() || !tree->is_object() || !tree->contains("error") || !(*tree)["error"].is_object() ||
        !(*tree)["error"]["message"].is_string()) {
        ADD_FAILURE() << "not an error response: " << line.substr(0, 300);
        return {};
    }
    EXPECT_EQ((*tree)["error"]["code"], code) << line.substr(0, 300);
    return (*tree)["error"]["message"].get<std::string>();
}

Env gateway_env(const test::TestGateway& gateway, bool trusted) {
    std::string url = gateway.base_url();
    if (url.starts_with("https://127.0.0.1:")) url.replace(8, 9, "localhost");
    Env env = {{"ORVA_API_BASE_URL", url}, {"ORVA_AUTH_TOKEN", std::string(gateway_token)}};
    if (trusted && !gateway.ca_file().empty()) env.emplace_back("SSL_CERT_FILE", gateway.ca_file());
    return env;
}

std::vector<std::string> logged(const std::string& err) {
    static const std::regex head("^" + log_head);
    std::vector<std::string> messages;
    for (const std::string& line : lines_of(err)) {
        std::smatch m;
        if (std::regex_search(line, m, head)) {
            messages.push_back(m.suffix());
        } else {
            ADD_FAILURE() << "not a log line: " << line;
            // Kept so that the result has one entry per line of err and later messages do not
            // shift position.
            messages.push_back(line);
        }
    }
    return messages;
}

}  // namespace vornel::testing
