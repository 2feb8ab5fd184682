/* A libcurl that is not good enough, for the worker to refuse: it answers the version
 * query as FAKE_LIBCURL says ("old": 7.74.0; "no-async": 7.88.1 resolving names
 * synchronously) and has every other entry point the HTTP module links to, none of
 * which may ever be reached. */
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

static const char* const protocols[] = {"http", "https", NULL};

curl_version_info_data* curl_version_info(CURLversion stamp) {
    static curl_version_info_data info;
    const char* variant = getenv("FAKE_LIBCURL");
    (void)stamp;
    memset(&info, 0, sizeof info);
    info.age = CURLVERSION_TENTH;
    info.protocols = protocols;
    info.features = CURL_VERSION_SSL | CURL_VERSION_ASYNCHDNS | CURL_VERSION_IPV6;
    if (variant != NULL && strcmp(variant, "old") == 0) {
        info.version = "7.74.0";
        info.version_num = 0x074a00;
    } else {
        info.version = "7.88.1";
        info.version_num = 0x075801;
        info.features &= ~CURL_VERSION_ASYNCHDNS;
    }
    return &info;
}

static void unreachable(void) { abort(); }

CURLcode curl_global_init(long flags) { (void)flags; unreachable(); return CURLE_FAILED_INIT; }
CURL* curl_easy_init(void) { unreachable(); return NULL; }
void curl_easy_cleanup(CURL* handle) { (void)handle; unreachable(); }
void curl_easy_reset(CURL* handle) { (void)handle; unreachable(); }
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) { (void)handle; (void)option; unreachable(); return CURLE_FAILED_INIT; }
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) { (void)handle; (void)info; unreachable(); return CURLE_FAILED_INIT; }
const char* curl_easy_strerror(CURLcode code) { (void)code; unreachable(); return ""; }
CURLM* curl_multi_init(void) { unreachable(); return NULL; }
CURLMcode curl_multi_cleanup(CURLM* multi) { (void)multi; unreachable(); return CURLM_OK; }
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) { (void)multi; (void)handle; unreachable(); return CURLM_OK; }
CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) { (void)multi; (void)handle; unreachable(); return CURLM_OK; }
CURLMcode curl_multi_perform(CURLM* multi, int* running) { (void)multi; (void)running; unreachable(); return CURLM_OK; }
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeout, int* ready) {
    (void)multi; (void)extra; (void)count; (void)timeout; (void)ready; unreachable(); return CURLM_OK;
}
CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) { (void)multi; (void)queued; unreachable(); return NULL; }
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) { (void)list; (void)text; unreachable(); return NULL; }
void curl_slist_free_all(struct curl_slist* list) { (void)list; unreachable(); }
