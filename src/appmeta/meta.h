// The application's metadata as the host sets it in the environment, reported by
// "Worker.Ping". Read anew on every call; values are taken exactly as set.
#pragma once

#include <string>

namespace vornel::appmeta {

inline constexpr const char* default_id = "com.brantleaf.desktop";
inline constexpr const char* default_name = "Brantleaf";
inline constexpr const char* default_product_name = "Brantleaf";
inline constexpr const char* default_version = "0.1.0";

struct Meta {
    std::string ID;
    std::string Name;
    std::string ProductName;
    std::string Version;
    std::string Author;
    std::string SupportEmail;
    std::string ConfigDir;
    std::string DataDir;
    std::string CurrentUserID;
    std::string DataDirectory;
    std::string LogDirectory;
};

template <class M>
void describe(M& m, Meta& meta) {
    m("id", meta.ID);
    m("name", meta.Name);
    m("productName", meta.ProductName);
    m("version", meta.Version);
    m.omit_empty("author", meta.Author);
    m.omit_empty("supportEmail", meta.SupportEmail);
    m.omit_empty("configDirName", meta.ConfigDir);
    m.omit_empty("dataDirName", meta.DataDir);
    m.omit_empty("currentUserId", meta.CurrentUserID);
    m.omit_empty("dataDirectory", meta.DataDirectory);
    m.omit_empty("logDirectory", meta.LogDirectory);
}

// The variable's value when it is not empty, else `fallback`.
std::string getenv(const char* key, const char* fallback);

Meta FromEnv();

}  // namespace vornel::appmeta
