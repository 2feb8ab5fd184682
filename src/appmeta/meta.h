// The application's metadata as the host sets it in the environment, reported by
// "Worker.Ping". Read anew on every call; values are taken exactly as set.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace vornel::appmeta {

inline constexpr std::string_view default_id = "com.brantleaf.desktop";
inline constexpr std::string_view default_name = "Brantleaf";
inline constexpr std::string_view default_product_name = "Brantleaf";
inline constexpr std::string_view default_version = "0.1.0";

// Views of the environment's values (Environment::get_views), valid until it changes;
// only ever written.
struct Meta {
    std::string_view id;
    std::string_view name;
    std::string_view product_name;
    std::string_view version;
    std::string_view author;
    std::string_view support_email;
    std::string_view config_dir_name;
    std::string_view data_dir_name;
    std::string_view current_user_id;
    std::string_view data_directory;
    std::string_view log_directory;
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

Meta from_env(const platform::Environment& environment);

}  // namespace vornel::appmeta
