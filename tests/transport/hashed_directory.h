// A folder of authorities hashed as OpenSSL wants it, for the trust tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_gateway.h"

namespace vornel::transport_test {

// A folder of authorities, hashed as OpenSSL wants it, removed with the object.
class HashedDirectory {
public:
    explicit HashedDirectory(const std::vector<const test::TestGateway*>& gateways) {
        path_ = std::filesystem::path(gateways.front()->ca_file()).parent_path() / "hashed";
        std::filesystem::create_directory(path_);
        for (const test::TestGateway* gateway : gateways) {
            std::filesystem::copy_file(gateway->ca_file(), path_ / gateway->ca_hashed_name());
        }
    }
    ~HashedDirectory() { std::filesystem::remove_all(path_); }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

}  // namespace vornel::transport_test
