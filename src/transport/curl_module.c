/* vornel-http.so: the worker's HTTP client on libcurl, opened on the worker's first post.
 *
 * Written in C so the module needs nothing but libc and libcurl: the worker carries its
 * own static C++ runtime, and a C++ module would load a second one (or the shared
 * libstdc++) into a process that chose not to pay for it. */
#define _POSIX_C_SOURCE 200809L

#include <curl/curl.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "transport/module_abi.h"

#define EXPORT __attribute__((visibility("default")))

/* Sequential posts always take the handle the previous post gave back, so they share
 * its open connection and TLS session. Posts that overlap each take a handle (and so a
 * connection) of their own; a few of those are kept for the next burst. */
#define IDLE_HANDLES_KEPT 4

static pthread_once_t global_once = PTHREAD_ONCE_INIT;
static CURLcode global_result = CURLE_FAILED_INIT;
static pthread_mutex_t idle_mutex = PTHREAD_MUTEX_INITIALIZER;
static CURL* idle_handles[IDLE_HANDLES_KEPT];
static size_t idle_count;

static void global_init(void) { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); }

static CURL* take_handle(void) {
    CURL* handle = NULL;
    pthread_mutex_lock(&idle_mutex);
    if (idle_count > 0) handle = idle_handles[--idle_count];
    pthread_mutex_unlock(&idle_mutex);
    return handle != NULL ? handle : curl_easy_init();
}

static void give_back(CURL* handle) {
    /* Drops every pointer into the finished call; connections and sessions stay. */
    curl_easy_reset(handle);
    pthread_mutex_lock(&idle_mutex);
    if (idle_count < IDLE_HANDLES_KEPT) {
        idle_handles[idle_count++] = handle;
        handle = NULL;
    }
    pthread_mutex_unlock(&idle_mutex);
    if (handle != NULL) curl_easy_cleanup(handle);
}

/* A peer that closes while we write raises SIGPIPE, whose default action ends the
 * process. The signal is blocked in this thread for the call and, if the call raised
 * one, taken back before unblocking. Ignoring SIGPIPE process-wide instead would change
 * how the worker's own standard output behaves, depending on whether a gateway call had
 * happened yet. */
typedef struct sigpipe_guard {
    sigset_t old_mask;
    int was_pending;
} sigpipe_guard;

static int sigpipe_pending(void) {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

static void sigpipe_block(sigpipe_guard* guard) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &guard->old_mask);
    guard->was_pending = sigpipe_pending();
}

static void sigpipe_restore(const sigpipe_guard* guard) {
    if (!guard->was_pending && sigpipe_pending()) {
        sigset_t pipe_only;
        struct timespec no_wait = {0, 0};
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        while (sigtimedwait(&pipe_only, NULL, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &guard->old_mask, NULL);
}

typedef struct transfer {
    CURL* handle;
    const vornel_http_request* request;
    size_t delivered;
    int head_arrived; /* a final (non-1xx) status line and its headers are in */
    int cut;          /* the body reached max_body; the abort that follows is success */
    int sink_failed;
} transfer;

static size_t on_header(char* data, size_t size, size_t count, void* context) {
    transfer* t = (transfer*)context;
    const size_t n = size * count;
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) t->head_arrived = 1;
    }
    return n;
}

static size_t on_body(char* data, size_t size, size_t count, void* context) {
    transfer* t = (transfer*)context;
    const size_t n = size * count;
    const size_t room = t->request->max_body - t->delivered;
    const size_t take = n < room ? n : room;
    t->head_arrived = 1;
    if (take > 0 && t->request->sink(t->request->sink_context, data, take) != 0) {
        t->sink_failed = 1;
        return 0;
    }
    t->delivered += take;
    if (take < n) {
        /* Returning short makes libcurl stop reading and drop the connection, so the
         * rest of an oversized body is never read. */
        t->cut = 1;
        return 0;
    }
    return n;
}

static int same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

static int has_header(const vornel_http_request* request, const char* name) {
    for (size_t i = 0; i < request->header_count; ++i) {
        if (same_name(request->headers[i].name, name)) return 1;
    }
    return 0;
}

/* The caller's headers, and nothing of libcurl's own beyond Host and Content-Length: no
 * catch-all Accept, no "Expect: 100-continue" (a round trip for nothing on large
 * bodies), no form Content-Type when the caller set none. */
static int build_headers(const vornel_http_request* request, struct curl_slist** list) {
    static const char* const suppressed[] = {"Accept", "Expect", "Content-Type"};
    *list = NULL;
    for (size_t i = 0; i < request->header_count; ++i) {
        const vornel_http_header* h = &request->headers[i];
        const size_t length = strlen(h->name) + strlen(h->value) + 3;
        char* line = (char*)malloc(length);
        struct curl_slist* grown;
        if (line == NULL) return 0;
        /* "Name;" is libcurl's way to send a header whose value is empty. */
        if (h->value[0] == '\0') {
            snprintf(line, length, "%s;", h->name);
        } else {
            snprintf(line, length, "%s: %s", h->name, h->value);
        }
        grown = curl_slist_append(*list, line);
        free(line);
        if (grown == NULL) return 0;
        *list = grown;
    }
    for (size_t i = 0; i < sizeof suppressed / sizeof suppressed[0]; ++i) {
        char line[32];
        struct curl_slist* grown;
        if (has_header(request, suppressed[i])) continue;
        snprintf(line, sizeof line, "%s:", suppressed[i]);
        grown = curl_slist_append(*list, line);
        if (grown == NULL) return 0;
        *list = grown;
    }
    return 1;
}

static void fail(vornel_http_outcome* outcome, int stage, const char* text, const char* detail) {
    outcome->stage = stage;
    outcome->status = 0;
    if (detail != NULL && detail[0] != '\0') {
        snprintf(outcome->message, sizeof outcome->message, "%s: %s", text, detail);
    } else {
        snprintf(outcome->message, sizeof outcome->message, "%s", text);
    }
}

static void set_options(CURL* handle, const vornel_http_request* request,
                        struct curl_slist* headers, transfer* t, char* error_buffer) {
    /* The trust store is read on each call, like the rest of the settings. Setting
     * SSL_CERT_FILE adds a private authority to the system's directory of authorities
     * instead of replacing it; SSL_CERT_DIR must be hashed (openssl rehash), as OpenSSL
     * requires of a directory. */
    const char* ca_file = getenv("SSL_CERT_FILE");
    const char* ca_dir = getenv("SSL_CERT_DIR");

    curl_easy_setopt(handle, CURLOPT_URL, request->url);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    /* A caller's deadline is enforced with timeouts, never with alarm(), which would
     * disturb the worker's own signals and is unsafe with threads. */
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request->body_size);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->body != NULL ? request->body : "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    /* A proxy's answer to CONNECT would otherwise look like the reply's head. */
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request->timeout_ms);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, request->timeout_ms);
    /* A model may think for minutes before the first byte; keep-alive probes keep a
     * NAT or firewall from forgetting the connection meanwhile. */
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 30L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file != NULL && ca_file[0] != '\0') curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    curl_easy_setopt(handle, CURLOPT_CAPATH,
                     ca_dir != NULL && ca_dir[0] != '\0' ? ca_dir : "/etc/ssl/certs");
}

static void trim_line_end(char* text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}

static void post_with(CURL* handle, const vornel_http_request* request,
                      vornel_http_outcome* outcome) {
    char error_buffer[CURL_ERROR_SIZE];
    struct curl_slist* headers = NULL;
    transfer t;
    CURLcode code;
    sigpipe_guard guard;

    memset(&t, 0, sizeof t);
    t.handle = handle;
    t.request = request;
    error_buffer[0] = '\0';
    if (!build_headers(request, &headers)) {
        curl_slist_free_all(headers);
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "build request headers", "out of memory");
        return;
    }
    set_options(handle, request, headers, &t, error_buffer);

    sigpipe_block(&guard);
    code = curl_easy_perform(handle);
    sigpipe_restore(&guard);
    curl_slist_free_all(headers);

    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.cut)) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        outcome->stage = VORNEL_HTTP_DONE;
        outcome->status = status;
        outcome->message[0] = '\0';
        return;
    }
    if (t.sink_failed) {
        fail(outcome, VORNEL_HTTP_FAILED_READ, "store reply body", "out of memory");
        return;
    }
    trim_line_end(error_buffer);
    /* libcurl's detail often ends with its own summary already; say it once. */
    if (strstr(error_buffer, curl_easy_strerror(code)) != NULL) {
        fail(outcome, t.head_arrived ? VORNEL_HTTP_FAILED_READ : VORNEL_HTTP_FAILED_CALL,
             error_buffer, NULL);
    } else {
        fail(outcome, t.head_arrived ? VORNEL_HTTP_FAILED_READ : VORNEL_HTTP_FAILED_CALL,
             curl_easy_strerror(code), error_buffer);
    }
}

EXPORT int vornel_http_abi_version(void) { return VORNEL_HTTP_ABI_VERSION; }

EXPORT void vornel_http_post(const vornel_http_request* request, vornel_http_outcome* outcome) {
    CURL* handle;
    pthread_once(&global_once, global_init);
    if (global_result != CURLE_OK) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "initialise libcurl",
             curl_easy_strerror(global_result));
        return;
    }
    handle = take_handle();
    if (handle == NULL) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "create libcurl handle", "out of memory");
        return;
    }
    post_with(handle, request, outcome);
    give_back(handle);
}
