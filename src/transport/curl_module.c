/* vornel-http.so: the worker's HTTP client on libcurl, opened on the worker's first post.
 *
 * Written in C so the module needs nothing but libc and libcurl: the worker carries its
 * own static C++ runtime, and a C++ module would load a second one (or the shared
 * libstdc++) into a process that chose not to pay for it.
 *
 * Signals: nothing here raises SIGPIPE (libcurl sends with MSG_NOSIGNAL) or touches a
 * signal's disposition; deadlines are kept with timeouts, never with alarm(). */
#define _POSIX_C_SOURCE 200809L

#include <curl/curl.h>
#include <dirent.h>
#include <errno.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "transport/module_abi.h"

/* The oldest libcurl that has every option set below: CURLOPT_QUICK_EXIT (7.87.0) keeps
 * a hung name lookup from holding a call past its deadline; CURLOPT_PROTOCOLS_STR
 * (7.85.0) keeps a call to http and https. */
#define OLDEST_LIBCURL 0x075700
#define OLDEST_LIBCURL_TEXT "7.87.0"

/* --- libcurl, once per process ------------------------------------------------------- */

static pthread_once_t global_once = PTHREAD_ONCE_INIT;
static CURLcode global_result = CURLE_FAILED_INIT;

/* OpenSSL is told first to leave its clean-up out of the process's exit: a loaded module
 * stays until the process ends, which takes its memory back whole, and freeing every
 * table one by one only made the exit slower. libcurl's own initialisation of OpenSSL,
 * with its configuration file, then goes on as ever. */
static void global_init(void) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, NULL);
    global_result = curl_global_init(CURL_GLOBAL_DEFAULT);
}

int vornel_http_abi_version(void) { return VORNEL_HTTP_ABI_VERSION; }

int vornel_http_check(char* message, size_t size) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    int http = 0, https = 0;
    if (info->version_num < OLDEST_LIBCURL) {
        snprintf(message, size, "libcurl %s is older than " OLDEST_LIBCURL_TEXT
                 ", the oldest this module works with", info->version);
        return 1;
    }
    if (!(info->features & CURL_VERSION_ASYNCHDNS)) {
        snprintf(message, size, "libcurl %s resolves names without an asynchronous resolver, "
                 "so a call's deadline could not bound a name lookup", info->version);
        return 1;
    }
    for (const char* const* p = info->protocols; p != NULL && *p != NULL; ++p) {
        if (strcmp(*p, "http") == 0) http = 1;
        if (strcmp(*p, "https") == 0) https = 1;
    }
    if (!http || !https || !(info->features & CURL_VERSION_SSL)) {
        snprintf(message, size, "libcurl %s cannot speak both http and https", info->version);
        return 1;
    }
    /* Private authorities are added to the store of the TLS library libcurl uses. */
    if (info->ssl_version == NULL || strncmp(info->ssl_version, "OpenSSL/", 8) != 0) {
        snprintf(message, size, "libcurl %s uses %s; the module needs libcurl built with OpenSSL",
                 info->version, info->ssl_version != NULL ? info->ssl_version : "no TLS library");
        return 1;
    }
    return 0;
}

/* --- the trusted authorities --------------------------------------------------------- */

/* The module carries no list of authorities and no path to one: it trusts what the
 * distribution it runs on trusts, found where distributions keep it. Of the bundle files
 * the first that is a readable file with something in it is used; the folders count
 * where they hold OpenSSL's hashed names. Looked up once, on the first call that speaks
 * TLS. */
static const char* const system_bundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                /* Debian, Ubuntu, Gentoo */
    "/etc/pki/tls/certs/ca-bundle.crt",                  /* Fedora, RHEL */
    "/etc/ssl/ca-bundle.pem",                            /* openSUSE */
    "/etc/pki/tls/cacert.pem",                           /* OpenELEC */
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", /* CentOS, RHEL 7 */
    "/etc/ssl/cert.pem",                                 /* Alpine, Arch */
};
static const char* const system_folders[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

static pthread_once_t store_once = PTHREAD_ONCE_INIT;
/* A hashed folder is read one authority at a time, as a chain asks for it; a bundle is
 * read whole, and a large one (every public authority) costs more than the rest of a
 * first call. The distributions write the two from the same list, so where the system
 * has such a folder its bundle is left unread. */
static char* system_folders_found; /* colon-separated (OpenSSL's list form), or NULL */
static const char* system_bundle_found; /* only where no folder was found, or NULL */

/* The names OpenSSL looks an authority up by: its subject's hash and a sequence number. */
static int is_hashed_name(const char* name) {
    size_t i;
    for (i = 0; i < 8; ++i) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return 0;
    }
    if (name[8] != '.' || name[9] == '\0') return 0;
    for (i = 9; name[i] != '\0'; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
    }
    return 1;
}

static int holds_hashed_names(const char* folder) {
    DIR* entries = opendir(folder);
    const struct dirent* entry;
    int found = 0;
    if (entries == NULL) return 0;
    while (!found && (entry = readdir(entries)) != NULL) found = is_hashed_name(entry->d_name);
    closedir(entries);
    return found;
}

/* A bundle that is there but is a folder, or empty, trusts nothing; a later candidate
 * may be the distribution's real one. */
static int usable_bundle(const char* path) {
    struct stat found;
    return stat(path, &found) == 0 && S_ISREG(found.st_mode) && found.st_size > 0 && access(path, R_OK) == 0;
}

/* Appends `length` bytes of `folder` to the colon-separated list of `*used` bytes in
 * `list`, which has room for them, a colon and a NUL. */
static void append_folder(char* list, size_t* used, const char* folder, size_t length) {
    if (*used > 0) list[(*used)++] = ':';
    memcpy(list + *used, folder, length);
    *used += length;
    list[*used] = '\0';
}

static void find_system_store(void) {
    enum { folder_count = sizeof system_folders / sizeof system_folders[0] };
    int holds[folder_count];
    size_t room = 1;
    for (size_t i = 0; i < folder_count; ++i) {
        holds[i] = holds_hashed_names(system_folders[i]);
        if (holds[i]) room += strlen(system_folders[i]) + 1;
    }
    if (room > 1 && (system_folders_found = malloc(room)) != NULL) {
        size_t used = 0;
        for (size_t i = 0; i < folder_count; ++i) {
            if (holds[i]) append_folder(system_folders_found, &used, system_folders[i], strlen(system_folders[i]));
        }
        return;
    }
    for (size_t i = 0; i < sizeof system_bundles / sizeof system_bundles[0]; ++i) {
        if (usable_bundle(system_bundles[i])) {
            system_bundle_found = system_bundles[i];
            return;
        }
    }
}

/* Run on each new TLS context of a call, the gateway's and an HTTPS proxy's alike.
 *
 * A reply that ends where the server closes the connection (no Content-Length, not
 * chunked) is whole once it closes. Servers, and proxies that inspect TLS, often close
 * without TLS's close_notify, which OpenSSL would take for a cut. Taking that close as
 * the end costs nothing: libcurl still fails a declared length or a chunked body cut
 * short, and a close-delimited body cut short is a JSON text cut short, which decoding
 * refuses.
 *
 * libcurl takes one file of authorities, and a private one set there replaces the
 * system's bundle instead of adding to it. So the private file takes libcurl's place and
 * the system's bundle, handed in as `bundle`, is added back here. */
static CURLcode prepare_tls_context(CURL* handle, void* ssl_ctx, void* bundle) {
    SSL_CTX* context = (SSL_CTX*)ssl_ctx;
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    (void)handle;
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    /* The bundle is the system's business: if it cannot be read, it adds nothing. */
    if (bundle != NULL && store != NULL) X509_STORE_load_locations(store, (const char*)bundle, NULL);
    ERR_clear_error();
    return CURLE_OK;
}

/* --- handles kept between calls ---------------------------------------------------------- */

/* Each client is a transfer handle with the multi handle that drives it, which holds its
 * open connections and TLS sessions. Sequential posts always take the client the
 * previous post gave back, so they share its connection. Posts that overlap each take a
 * client (and so a connection) of their own; a few of those are kept for the next burst. */
#define IDLE_CLIENTS_KEPT 4

typedef struct client {
    CURLM* multi;
    CURL* easy;
    long long last_used_ms; /* when its last call ended */
    long long idle_limit_ms; /* how long its connection may then sit idle (the worker's say) */
} client;

static pthread_mutex_t idle_mutex = PTHREAD_MUTEX_INITIALIZER;
static client* idle_clients[IDLE_CLIENTS_KEPT];
static size_t idle_count;

static long long monotonic_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void client_free(client* c) {
    if (c->easy != NULL) curl_easy_cleanup(c->easy);
    if (c->multi != NULL) curl_multi_cleanup(c->multi);
    free(c);
}

/* The multi handle holds the connections; a new one starts with none, and cleaning up
 * the old closes them. */
static int retire_connections(client* c) {
    CURLM* fresh = curl_multi_init();
    if (fresh == NULL) return 0;
    curl_multi_cleanup(c->multi);
    c->multi = fresh;
    return 1;
}

/* The client the last call gave back, its connection retired if it sat idle too long,
 * or a new one; NULL when there is no memory for either. */
static client* take_client(void) {
    client* c = NULL;
    int usable = 0;
    pthread_mutex_lock(&idle_mutex);
    if (idle_count > 0) c = idle_clients[--idle_count];
    pthread_mutex_unlock(&idle_mutex);
    if (c != NULL) {
        usable = monotonic_ms() - c->last_used_ms < c->idle_limit_ms || retire_connections(c);
    } else if ((c = calloc(1, sizeof *c)) != NULL) {
        c->multi = curl_multi_init();
        c->easy = curl_easy_init();
        usable = c->multi != NULL && c->easy != NULL;
    }
    if (c != NULL && !usable) {
        client_free(c);
        c = NULL;
    }
    return c;
}

static void give_back(client* c, long long idle_limit_ms) {
    /* Drops every pointer into the finished call; connections and sessions stay. */
    curl_easy_reset(c->easy);
    c->last_used_ms = monotonic_ms();
    c->idle_limit_ms = idle_limit_ms;
    pthread_mutex_lock(&idle_mutex);
    if (idle_count < IDLE_CLIENTS_KEPT) {
        idle_clients[idle_count++] = c;
        c = NULL;
    }
    pthread_mutex_unlock(&idle_mutex);
    if (c != NULL) client_free(c);
}

/* --- one transfer ------------------------------------------------------------------------ */

static int starts_with_https(const char* url) {
    return url != NULL && strncasecmp(url, "https://", 8) == 0;
}

/* Sent to a proxy that forwards it, rather than through a tunnel. */
static int forwarded(const vornel_http_request* request) {
    return request->proxy != NULL && request->proxy[0] != '\0' && !starts_with_https(request->url);
}

/* The worker hands over a proxy URL whose only '@' ends its credentials. */
static int has_credentials(const char* proxy) { return proxy != NULL && strchr(proxy, '@') != NULL; }

typedef struct transfer {
    CURL* handle;
    const vornel_http_request* request;
    size_t body_sent;   /* request body bytes handed to libcurl */
    int refused_resend; /* libcurl wanted to send the request again; it was not let */
    size_t delivered;
    int reply_started;  /* a line of a reply's head is in */
    int head_arrived;   /* a final (non-1xx) status line and its headers are in */
    int cut;            /* the body reached max_body; the abort that follows is success */
    int switched;       /* the server switched protocols, which no call asks it to */
    int sink_failed;
    /* A forward proxy asked for credentials: the request went no further than the proxy,
     * so libcurl may send it again, with the answer, until it starts to. */
    int proxy_challenged;
    int keep_alive_seen;
    char keep_alive[128]; /* the value of the reply's Keep-Alive header, when seen */
} transfer;

/* The body is handed over through a callback, not as a buffer, so that libcurl has to
 * ask before it sends it again. libcurl resends a request by itself when a reused
 * connection closes before any reply byte arrives (say, a load balancer's idle timeout
 * while the model is thinking); the gateway would then run, and bill, the same call
 * twice. Once any body byte has gone, a rewind and a new connection are refused, and
 * the call fails instead; only a forward proxy's challenge, which the gateway never
 * saw, lets the request start again. */
static size_t on_read(char* buffer, size_t size, size_t count, void* context) {
    transfer* t = (transfer*)context;
    const size_t room = size * count;
    const size_t left = t->request->body_size - t->body_sent;
    const size_t n = left < room ? left : room;
    if (t->body_sent == 0) t->proxy_challenged = 0;
    if (n > 0) memcpy(buffer, t->request->body + t->body_sent, n);
    t->body_sent += n;
    return n;
}

static int on_seek(void* context, curl_off_t offset, int origin) {
    transfer* t = (transfer*)context;
    if ((t->body_sent == 0 || t->proxy_challenged) && offset == 0 && origin == SEEK_SET) {
        t->body_sent = 0;
        return CURL_SEEKFUNC_OK;
    }
    t->refused_resend = 1;
    return CURL_SEEKFUNC_FAIL;
}

static int on_new_socket(void* context, curl_socket_t socket, curlsocktype purpose) {
    transfer* t = (transfer*)context;
    (void)socket;
    (void)purpose;
    if (t->body_sent == 0 || t->proxy_challenged) return CURL_SOCKOPT_OK;
    t->refused_resend = 1;
    return CURL_SOCKOPT_ERROR;
}

/* Keeps the value of a "Keep-Alive:" header line, without the blanks around it and the
 * line end, for the worker to read; other lines are left alone. */
static void note_keep_alive(transfer* t, const char* line, size_t n) {
    static const char name[] = "keep-alive:";
    const size_t name_length = sizeof name - 1;
    size_t start = name_length;
    size_t end = n;
    if (n < name_length || strncasecmp(line, name, name_length) != 0) return;
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    while (end > start && strchr(" \t\r\n", line[end - 1]) != NULL) --end;
    if (end - start >= sizeof t->keep_alive) end = start + sizeof t->keep_alive - 1;
    memcpy(t->keep_alive, line + start, end - start);
    t->keep_alive[end - start] = '\0';
    t->keep_alive_seen = 1;
}

static size_t on_header(char* data, size_t size, size_t count, void* context) {
    transfer* t = (transfer*)context;
    const size_t n = size * count;
    t->reply_started = 1;
    note_keep_alive(t, data, n);
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        /* A tunnel's answers never come here; through a forward proxy a 407 is the
         * proxy's (a plain-HTTP gateway behind it never sends one). libcurl answers it
         * with the credentials, or ends the call with it when it has none to give; the
         * reply, if one comes, is still to come. */
        if (status == 407 && forwarded(t->request)) {
            t->proxy_challenged = 1;
            t->reply_started = 0;
            t->keep_alive_seen = 0;
        } else if (status >= 200) {
            t->head_arrived = 1;
        } else if (status == 101) {
            /* What follows is no HTTP reply, and would hold the call to its deadline. */
            t->switched = 1;
            return 0;
        }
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
    outcome->cut = 0;
    if (detail != NULL && detail[0] != '\0') {
        snprintf(outcome->message, sizeof outcome->message, "%s: %s", text, detail);
    } else {
        snprintf(outcome->message, sizeof outcome->message, "%s", text);
    }
}

/* A trust setting that names something unreadable fails the call, saying which setting
 * and path, rather than letting it go on with less trust than was asked for (or, later,
 * with OpenSSL's words about a store it could not set up). */
static int readable(const char* path, int want_directory, const char* variable, vornel_http_outcome* outcome) {
    struct stat found;
    int error = 0;
    if (stat(path, &found) != 0) {
        error = errno;
    } else if (want_directory && !S_ISDIR(found.st_mode)) {
        error = ENOTDIR;
    } else if (!want_directory && !S_ISREG(found.st_mode)) {
        error = EISDIR;
    } else if (access(path, want_directory ? R_OK | X_OK : R_OK) != 0) {
        error = errno;
    }
    if (error == 0) return 1;
    fail(outcome, VORNEL_HTTP_FAILED_CALL, "", NULL);
    snprintf(outcome->message, sizeof outcome->message, "read %s %s: %s", variable, path, strerror(error));
    return 0;
}

/* Options are set one after another through SET_OPTION; the first that libcurl refuses
 * is kept, by name, the rest are not tried, and the call fails saying which. A libcurl
 * that refused one (TLS verification, say) would otherwise run the call without it. */
typedef struct options {
    CURL* handle;
    CURLcode code;
    const char* refused;
} options;

static void note_option(options* o, const char* name, CURLcode code) {
    if (code != CURLE_OK && o->code == CURLE_OK) {
        o->code = code;
        o->refused = name;
    }
}

#define SET_OPTION(o, option, value) \
    note_option((o), #option, (o)->code == CURLE_OK ? curl_easy_setopt((o)->handle, option, value) : CURLE_OK)

/* SSL_CERT_DIR is a colon-separated list of folders, as OpenSSL reads it; empty entries
 * name nothing. Each folder must be readable, and a message names only the one that is
 * not. On success *joined holds the system's folders and the listed ones as one list
 * (malloc'd; NULL when there are none of either). */
static int private_folders(const char* list, vornel_http_outcome* outcome, char** joined) {
    const size_t system_length = system_folders_found != NULL ? strlen(system_folders_found) : 0;
    char* folders = malloc(system_length + strlen(list) + 2);
    size_t used = 0;
    const char* entry = list;
    int ok = folders != NULL;
    if (!ok) fail(outcome, VORNEL_HTTP_FAILED_CALL, "set trusted authorities", "out of memory");
    if (ok && system_length > 0) append_folder(folders, &used, system_folders_found, system_length);
    while (ok && entry != NULL) {
        const char* end = strchr(entry, ':');
        const size_t length = end != NULL ? (size_t)(end - entry) : strlen(entry);
        if (length > 0) {
            const size_t at = used > 0 ? used + 1 : 0;
            append_folder(folders, &used, entry, length);
            ok = readable(folders + at, 1, "SSL_CERT_DIR", outcome);
        }
        entry = end != NULL ? end + 1 : NULL;
    }
    if (!ok || used == 0) {
        free(folders);
        folders = NULL;
    }
    *joined = folders;
    return ok;
}

/* Private authorities are added to the system's for the gateway and for an HTTPS proxy
 * alike: folders beside the system's folders (OpenSSL looks through a colon-separated
 * list), a file in libcurl's place with the system's bundle added back
 * (prepare_tls_context). Both are settings libcurl compares before it reuses a connection
 * or a TLS session, so a call with other trust never rides on one verified under the
 * old. Each is set, if only to nothing, on every call: a libcurl of the system's would
 * otherwise fall back to a default of its own. */
static int set_trust(options* o, const vornel_http_request* request, vornel_http_outcome* outcome) {
    const int private_dir = request->ca_dir != NULL && request->ca_dir[0] != '\0';
    const int private_file = request->ca_file != NULL && request->ca_file[0] != '\0';
    char* dirs = NULL;
    int ok;

    if (!starts_with_https(request->url) && !starts_with_https(request->proxy)) return 1;
    pthread_once(&store_once, find_system_store);
    if (system_folders_found == NULL && system_bundle_found == NULL && !private_dir && !private_file) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL,
             "no trusted authorities: the system keeps no certificate bundle or hashed folder "
             "where distributions do, and neither SSL_CERT_FILE nor SSL_CERT_DIR is set", NULL);
        return 0;
    }
    ok = !private_dir || private_folders(request->ca_dir, outcome, &dirs);
    ok = ok && (!private_file || readable(request->ca_file, 0, "SSL_CERT_FILE", outcome));
    if (ok) {
        const char* bundle = private_file ? request->ca_file : system_bundle_found;
        const char* folders = dirs != NULL ? dirs : system_folders_found;
        SET_OPTION(o, CURLOPT_SSL_CTX_FUNCTION, prepare_tls_context);
        SET_OPTION(o, CURLOPT_SSL_CTX_DATA, private_file ? (void*)system_bundle_found : NULL);
        /* libcurl copies the texts. */
        SET_OPTION(o, CURLOPT_CAINFO, bundle);
        SET_OPTION(o, CURLOPT_PROXY_CAINFO, bundle);
        SET_OPTION(o, CURLOPT_CAPATH, folders);
        SET_OPTION(o, CURLOPT_PROXY_CAPATH, folders);
    }
    free(dirs);
    return ok;
}

static void set_options(options* o, const vornel_http_request* request, struct curl_slist* headers,
                        transfer* t, char* error_buffer) {
    SET_OPTION(o, CURLOPT_URL, request->url);
    SET_OPTION(o, CURLOPT_PROTOCOLS_STR, "http,https");
    /* Both set even when empty: the worker has chosen a proxy or none by its own rules,
     * and libcurl must neither read the environment for a proxy nor apply no_proxy
     * (which it splits otherwise) on top of that choice. */
    SET_OPTION(o, CURLOPT_PROXY, request->proxy != NULL ? request->proxy : "");
    SET_OPTION(o, CURLOPT_NOPROXY, "");
    /* The proxy's credentials answer whichever of these it asks for; libcurl leaves out
     * those it was built without. Basic alone would be sent before any challenge, and a
     * proxy that wants Digest would refuse it. */
    SET_OPTION(o, CURLOPT_PROXYAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
    /* A forwarded request is first sent without credentials, body and all, to learn how
     * the proxy wants them. A proxy that refuses before it has read a large body may be
     * unable to read the next request on that connection (squid is), so the answer goes
     * on a connection of its own, and none is kept. */
    SET_OPTION(o, CURLOPT_FORBID_REUSE, forwarded(request) && has_credentials(request->proxy) ? 1L : 0L);
    SET_OPTION(o, CURLOPT_NOSIGNAL, 1L);
    /* A call abandoned during a name lookup returns at once instead of waiting for the
     * resolver thread, which is left to finish on its own. */
    SET_OPTION(o, CURLOPT_QUICK_EXIT, 1L);
    SET_OPTION(o, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    SET_OPTION(o, CURLOPT_POST, 1L);
    SET_OPTION(o, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request->body_size);
    SET_OPTION(o, CURLOPT_READFUNCTION, on_read);
    SET_OPTION(o, CURLOPT_READDATA, t);
    SET_OPTION(o, CURLOPT_SEEKFUNCTION, on_seek);
    SET_OPTION(o, CURLOPT_SEEKDATA, t);
    SET_OPTION(o, CURLOPT_SOCKOPTFUNCTION, on_new_socket);
    SET_OPTION(o, CURLOPT_SOCKOPTDATA, t);
    SET_OPTION(o, CURLOPT_HTTPHEADER, headers);
    SET_OPTION(o, CURLOPT_HEADERFUNCTION, on_header);
    SET_OPTION(o, CURLOPT_HEADERDATA, t);
    SET_OPTION(o, CURLOPT_WRITEFUNCTION, on_body);
    SET_OPTION(o, CURLOPT_WRITEDATA, t);
    SET_OPTION(o, CURLOPT_ERRORBUFFER, error_buffer);
    /* A proxy's answer to CONNECT would otherwise look like the reply's head. */
    SET_OPTION(o, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    SET_OPTION(o, CURLOPT_TIMEOUT_MS, request->timeout_ms);
    SET_OPTION(o, CURLOPT_CONNECTTIMEOUT_MS, request->timeout_ms);
    /* A model may think for minutes before the first byte; keep-alive probes keep a
     * NAT or firewall from forgetting the connection meanwhile. */
    SET_OPTION(o, CURLOPT_TCP_KEEPALIVE, 1L);
    SET_OPTION(o, CURLOPT_TCP_KEEPIDLE, 30L);
    SET_OPTION(o, CURLOPT_TCP_KEEPINTVL, 30L);
    SET_OPTION(o, CURLOPT_SSL_VERIFYPEER, 1L);
    SET_OPTION(o, CURLOPT_SSL_VERIFYHOST, 2L);
    SET_OPTION(o, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    SET_OPTION(o, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
}

static void trim_line_end(char* text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
}

/* A pipe whose reader has gone reports an error condition; a socket whose peer has
 * closed both ways reports a hang-up. Neither needs to be asked for. */
static int reader_gone(int fd) {
    struct pollfd watch;
    watch.fd = fd;
    watch.events = 0;
    watch.revents = 0;
    return poll(&watch, 1, 0) > 0 && (watch.revents & (POLLERR | POLLHUP)) != 0;
}

/* Runs the transfer to its end, watching the caller's output alongside. Returns the
 * transfer's result, or -1 when the watched output lost its reader first. */
static int run(client* c, int watch_fd, CURLcode* code) {
    struct curl_waitfd watch;
    CURLMsg* message;
    int queued = 0;
    int abandoned = 0;
    *code = CURLE_OK;
    if (curl_multi_add_handle(c->multi, c->easy) != CURLM_OK) {
        *code = CURLE_OUT_OF_MEMORY;
        return 0;
    }
    watch.fd = watch_fd;
    watch.events = 0; /* the error condition wakes the wait without being asked for */
    watch.revents = 0;
    for (;;) {
        int running = 0;
        if (watch_fd >= 0 && reader_gone(watch_fd)) {
            abandoned = 1;
            break;
        }
        if (curl_multi_perform(c->multi, &running) != CURLM_OK) {
            *code = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (running == 0) break;
        /* libcurl shortens the wait to its own next timeout. */
        if (curl_multi_poll(c->multi, watch_fd >= 0 ? &watch : NULL, watch_fd >= 0 ? 1 : 0,
                            1000, NULL) != CURLM_OK) {
            *code = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    while ((message = curl_multi_info_read(c->multi, &queued)) != NULL) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == c->easy) {
            *code = message->data.result;
        }
    }
    /* Taking an unfinished transfer away closes its connection: the gateway sees the
     * call end. */
    curl_multi_remove_handle(c->multi, c->easy);
    return abandoned ? -1 : 0;
}

/* How long the connection of a finished transfer may sit idle and still be used. */
static long long idle_limit(const transfer* t) {
    if (t->request->idle_limit == NULL) return 0;
    return t->request->idle_limit(t->keep_alive_seen ? t->keep_alive : NULL);
}

/* The proxy's 407, when it refused the call: to CONNECT, or as the answer to a request
 * it was to forward (a plain-HTTP gateway never answers through a proxy with one); 0
 * otherwise. */
static long proxy_refusal(CURL* handle, const vornel_http_request* request, CURLcode code) {
    long status = 0;
    if (forwarded(request)) {
        if (code == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    } else if (request->proxy != NULL && request->proxy[0] != '\0') {
        if (code != CURLE_OK) curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &status);
    }
    return status == 407 ? status : 0;
}

/* The whole request went out on a connection of this call, and it closed (or was reset)
 * before a line of reply came back: the same fact as a kept-alive connection that does
 * so, whose resend is refused, and told in the same words. A proxy that closes the
 * tunnel it just opened does this, and over TLS libcurl would quote OpenSSL instead. */
static int closed_before_reply(const transfer* t, CURLcode code) {
    return !t->reply_started && t->body_sent == t->request->body_size &&
           (code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR);
}

/* What became of a transfer that ran to its end with `code`. */
static void sort_outcome(CURL* handle, const transfer* t, CURLcode code, char* error_buffer,
                         vornel_http_outcome* outcome) {
    int stage;
    if (proxy_refusal(handle, t->request, code) != 0) {
        fail(outcome, VORNEL_HTTP_PROXY_REFUSED, "", NULL);
        outcome->status = 407;
    } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->cut)) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        outcome->stage = VORNEL_HTTP_DONE;
        outcome->status = status;
        outcome->cut = t->cut;
        outcome->message[0] = '\0';
    } else if (t->switched) {
        fail(outcome, VORNEL_HTTP_FAILED_READ,
             "the server switched protocols (101), which the request did not ask for", NULL);
    } else if (t->sink_failed) {
        fail(outcome, VORNEL_HTTP_FAILED_READ, "store reply body", "out of memory");
    } else if (t->refused_resend || closed_before_reply(t, code)) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL,
             "the connection closed after the request was sent and before any reply; "
             "the request is not sent again", NULL);
    } else {
        trim_line_end(error_buffer);
        stage = t->head_arrived ? VORNEL_HTTP_FAILED_READ : VORNEL_HTTP_FAILED_CALL;
        /* libcurl's detail often ends with its own summary already; say it once. */
        if (strstr(error_buffer, curl_easy_strerror(code)) != NULL) {
            fail(outcome, stage, error_buffer, NULL);
        } else {
            fail(outcome, stage, curl_easy_strerror(code), error_buffer);
        }
    }
}

/* Runs one call on the client; returns how long its connection may then sit idle. */
static long long post_with(client* c, const vornel_http_request* request, vornel_http_outcome* outcome) {
    char error_buffer[CURL_ERROR_SIZE];
    struct curl_slist* headers = NULL;
    options o;
    transfer t;
    CURLcode code = CURLE_OK;
    int ready;

    memset(&t, 0, sizeof t);
    t.handle = c->easy;
    t.request = request;
    o.handle = c->easy;
    o.code = CURLE_OK;
    o.refused = NULL;
    error_buffer[0] = '\0';
    ready = build_headers(request, &headers);
    if (!ready) fail(outcome, VORNEL_HTTP_FAILED_CALL, "build request headers", "out of memory");
    if (ready) set_options(&o, request, headers, &t, error_buffer);
    ready = ready && set_trust(&o, request, outcome);
    if (ready && o.code != CURLE_OK) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "", NULL);
        snprintf(outcome->message, sizeof outcome->message, "set %s: %s", o.refused, curl_easy_strerror(o.code));
        ready = 0;
    }
    if (ready && run(c, request->watch_fd, &code) < 0) {
        fail(outcome, VORNEL_HTTP_ABANDONED, "the output's reader has gone", NULL);
    } else if (ready) {
        sort_outcome(c->easy, &t, code, error_buffer, outcome);
    }
    curl_slist_free_all(headers);
    return idle_limit(&t);
}

/* What the first TLS connection would set up before it sends anything, and keeps for the
 * process. libcurl makes a context of its own for each connection; making one here
 * warms what they all share: the providers and the methods fetched from them. */
static pthread_once_t tls_once = PTHREAD_ONCE_INIT;
static pthread_once_t random_once = PTHREAD_ONCE_INIT;

static void warm_tls(void) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context != NULL) SSL_CTX_free(context);
    ERR_clear_error();
}

/* The first TLS context seeds the generator, the first thing that activates the
 * providers; asked here whether it is seeded, it is. */
static void seed_random(void) {
    (void)RAND_status();
    ERR_clear_error();
}

/* The first authority read, from SSL_CERT_FILE or from the system's folder while a chain
 * is verified, has its key decoded by decoders that OpenSSL gathers from its providers on
 * first use and keeps. Decoding a public key gathers them; this one is a P-256 key made
 * for the purpose, of no one, and any key of a common type would do. */
static pthread_once_t keys_once = PTHREAD_ONCE_INIT;

static void warm_key_decoders(void) {
    static const unsigned char key[] = {
        0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06, 0x08,
        0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04, 0xbf, 0xf6, 0xdc,
        0x8f, 0x4c, 0xbe, 0xe1, 0x12, 0x68, 0x07, 0x28, 0x0a, 0xfe, 0x18, 0x04, 0xf3, 0xcb, 0x58,
        0x61, 0x99, 0x79, 0x5d, 0x0e, 0x38, 0x32, 0x01, 0x00, 0x28, 0xd5, 0x63, 0x05, 0x79, 0x9b,
        0x82, 0xf7, 0x6e, 0x78, 0xc3, 0x40, 0x03, 0x71, 0x9e, 0x6a, 0x3b, 0x4f, 0x56, 0x25, 0x7b,
        0xe8, 0xea, 0x41, 0x81, 0x7c, 0x29, 0xb6, 0x6f, 0x51, 0x4e, 0x2a, 0x5c, 0x4c, 0x3a, 0x9e,
        0x42};
    const unsigned char* at = key;
    EVP_PKEY_free(d2i_PUBKEY(NULL, &at, (long)sizeof key));
    ERR_clear_error();
}

void vornel_http_prepare(int part) {
    pthread_once(&global_once, global_init);
    if (global_result != CURLE_OK) return;
    if (part == VORNEL_HTTP_PREPARE_RANDOM) pthread_once(&random_once, seed_random);
    if (part == VORNEL_HTTP_PREPARE_TLS) pthread_once(&tls_once, warm_tls);
    if (part == VORNEL_HTTP_PREPARE_KEYS) pthread_once(&keys_once, warm_key_decoders);
}

void vornel_http_post(const vornel_http_request* request, vornel_http_outcome* outcome) {
    client* c;
    pthread_once(&global_once, global_init);
    if (global_result != CURLE_OK) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "initialise libcurl",
             curl_easy_strerror(global_result));
        return;
    }
    c = take_client();
    if (c == NULL) {
        fail(outcome, VORNEL_HTTP_FAILED_CALL, "create libcurl handle", "out of memory");
        return;
    }
    give_back(c, post_with(c, request, outcome));
}
