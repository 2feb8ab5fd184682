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
    std::string id;
    std::string name;
    std::string product_name;
    std::string version;
    std::string author;
    std::string support_email;
    std::string config_dir_name;
    std::string data_dir_name;
    std::string current_user_id;
    std::string data_directory;
    std::string log_directory;
};

template <class M>
void describe(M& m, Meta& meta) {
    m("id", meta.id);
    m("name", meta.name);
    m("productName", meta.product_name);
    m("version", meta.version);
    m.omit_empty("author", meta.author);
    m.omit_empty("supportEmail", meta.support_email);
    m.omit_empty("configDirName", meta.config_dir_name);
    m.omit_empty("dataDirName", meta.data_dir_name);
    m.omit_empty("currentUserId", meta.current_user_id);
    m.omit_empty("dataDirectory", meta.data_directory);
    m.omit_empty("logDirectory", meta.log_directory);
}

Meta from_env();

}  // namespace vornel::appmeta
