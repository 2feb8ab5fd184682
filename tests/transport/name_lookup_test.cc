// A name lookup that hangs must not hold a call past its deadline. The system's lookup
// is stood in for, in this test program only, by one under which every name in
// ".hang.test" blocks until the test lets it go; other names resolve as usual.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "test_support.h"

namespace {

std::mutex lookup_mutex;
std::condition_variable lookup_released;
bool released = false;
int lookups_hanging = 0;

void release_lookups() {
    {
        std::lock_guard lock(lookup_mutex);
        released = true;
    }
    lookup_released.notify_all();
}

}  // namespace

// Exported from the test program (see CMakeLists.txt), so libcurl, loaded later with the
// HTTP module, binds its lookups here.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** found) {
    if (node != nullptr && std::string_view(node).ends_with(".hang.test")) {
        std::unique_lock lock(lookup_mutex);
        ++lookups_hanging;
        // Let go by itself in the end, so a transport that waits for the lookup fails the
        // test instead of hanging it.
        lookup_released.wait_for(lock, std::chrono::seconds(20), [] { return released; });
        --lookups_hanging;
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, found);
}

namespace vornel::transport {
namespace {

TEST(NameLookupTest, AHungLookupEndsTheCallAtItsDeadline) {
    const PostResult result =
        transport_test::Post{.url = "http://gateway.hang.test:8080/v1",
                             .timeout = std::chrono::milliseconds(300)}
            .run();
    int still_hanging = 0;
    {
        std::lock_guard lock(lookup_mutex);
        still_hanging = lookups_hanging;
    }
    release_lookups();

    const auto* failure = (result ? nullptr : &result.error());
    ASSERT_NE(failure, nullptr) << transport_test::describe(result);
    EXPECT_EQ(failure->stage, Stage::call);
    EXPECT_THAT(failure->message, ::testing::HasSubstr("Resolving timed out"));
    EXPECT_EQ(still_hanging, 1) << "the call waited for the lookup to give up";
}

}  // namespace
}  // namespace vornel::transport
