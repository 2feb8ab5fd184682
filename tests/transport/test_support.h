// Shared by the transport tests: a post with sensible defaults, and readable failures.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "support/map_environment.h"
#include "transport/http.h"
#include "transport/url.h"

namespace vornel::transport {

inline std::ostream& operator<<(std::ostream& out, Stage stage) {
    switch (stage) {
        case Stage::request: return out << "request";
        case Stage::call: return out << "call";
        case Stage::read: return out << "read";
    }
    return out << "?";
}

}  // namespace vornel::transport

namespace vornel::transport_test {

using namespace vornel::transport;

inline constexpr std::size_t gateway_body_limit = 4194304;

inline std::vector<Header> gateway_headers(const std::string& token = "test-token") {
    return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
}

// The setting the tests' URLs stand for.
inline constexpr char url_source[] = "ORVA_API_BASE_URL";

// What check_target makes of `url` given as the gateway's base URL is, with no headers.
inline Result<Target, PostFailure> target_of(std::string_view url) {
    PostRequest request;
    request.url = url;
    request.url_source = url_source;
    return check_target(request);
}

struct Post {
    std::string url;
    std::vector<Header> headers = gateway_headers();
    std::string body = R"({"model":"m"})";
    std::chrono::milliseconds timeout{5000};
    std::size_t max_body = gateway_body_limit;
    // What the call reads its proxies and trust from: nothing unless the test says so, so
    // that no proxy or authority of the developer's reaches a loopback call.
    testing::MapEnvironment environment{};

    PostResult run() const {
        PostRequest request;
        request.url = url;
        request.url_source = url_source;
        request.headers = headers;
        request.body = body;
        request.deadline = Clock::now() + timeout;
        request.max_body = max_body;
        request.environment = &environment;
        return post(request);
    }
};

inline std::string describe(const PostResult& result) {
    if (const auto* reply = (result ? &*result : nullptr)) {
        return "reply " + std::to_string(reply->status) + " with " +
               std::to_string(reply->body.size()) + " body bytes";
    }
    const auto& failure = result.error();
    const char* stage = failure.stage == Stage::request ? "request"
                        : failure.stage == Stage::call  ? "call"
                                                        : "read";
    return std::string("failure at ") + stage + ": " + failure.message;
}

}  // namespace vornel::transport_test
