/* The boundary between the worker and vornel-http.so, the module that holds libcurl so
 * the worker pays for it only when it first posts. Plain C and plain data only: the two
 * sides may carry different C++ runtimes, so no C++ object or exception crosses here. */
#ifndef VORNEL_TRANSPORT_MODULE_ABI_H
#define VORNEL_TRANSPORT_MODULE_ABI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bumped whenever a structure or a function below changes, so a worker never calls a
 * stale module left beside it. */
#define VORNEL_HTTP_ABI_VERSION 5

#define VORNEL_HTTP_MODULE_FILE "vornel-http.so"
#define VORNEL_HTTP_SYMBOL_ABI_VERSION "vornel_http_abi_version"
#define VORNEL_HTTP_SYMBOL_CHECK "vornel_http_check"
#define VORNEL_HTTP_SYMBOL_POST "vornel_http_post"
#define VORNEL_HTTP_SYMBOL_PREPARE "vornel_http_prepare"

typedef struct vornel_http_header {
    const char* name;  /* NUL-terminated; already checked to be a token */
    const char* value; /* NUL-terminated; already checked to hold no control byte */
} vornel_http_header;

/* Receives the reply body piece by piece. Returns 0 to go on, anything else to abort
 * the transfer (the caller could not store the bytes). */
typedef int (*vornel_http_sink)(void* context, const char* data, size_t size);

/* Asked once the call is over, with the value of the reply's Keep-Alive header
 * ("timeout=5, max=100"), or NULL when it had none or no reply came: how many
 * milliseconds its connection may then sit idle and still carry a call (0: not worth
 * keeping). The policy is the worker's, the same on every platform. */
typedef long (*vornel_http_idle_limit)(const char* keep_alive);

typedef struct vornel_http_request {
    const char* url; /* NUL-terminated, already checked: http or https with a host */
    const vornel_http_header* headers;
    size_t header_count;
    const char* body;
    size_t body_size;
    long timeout_ms; /* > 0: bounds connecting, sending, waiting and reading together */
    size_t max_body; /* the body handed to the sink stops at this many bytes, no error */
    vornel_http_sink sink;
    void* sink_context;
    const char* proxy;   /* NUL-terminated proxy URL; empty for a direct connection */
    const char* ca_file; /* NULL, or a PEM file of authorities trusted besides the default */
    const char* ca_dir;  /* NULL, or a hashed directory of authorities, likewise */
    int watch_fd;        /* >= 0: the call is abandoned once this output has no reader */
    vornel_http_idle_limit idle_limit; /* NULL: no connection is kept */
} vornel_http_request;

enum vornel_http_stage {
    VORNEL_HTTP_DONE = 0,        /* status set; the body went to the sink */
    VORNEL_HTTP_FAILED_CALL = 1, /* failed before the reply's head had arrived */
    VORNEL_HTTP_FAILED_READ = 2, /* failed while the body was being read */
    VORNEL_HTTP_ABANDONED = 3,   /* watch_fd lost its reader; the call was ended */
    /* The proxy asked for credentials it was not given, or refused those it was (status
     * holds its 407); the request never reached the gateway. */
    VORNEL_HTTP_PROXY_REFUSED = 4
};

#define VORNEL_HTTP_MESSAGE_SIZE 512

typedef struct vornel_http_outcome {
    int stage; /* an enum vornel_http_stage */
    long status;
    int cut; /* done, and the body went on past max_body */
    char message[VORNEL_HTTP_MESSAGE_SIZE]; /* NUL-terminated; empty when done */
} vornel_http_outcome;

/* The entry points. Each is declared from its function type, and the module includes
 * this header, so its definitions, the worker's pointers to them and these prototypes
 * are one signature: a change that left one behind would not compile, where through
 * dlsym it would be undefined behaviour. */
#define VORNEL_HTTP_EXPORT __attribute__((visibility("default")))

/* VORNEL_HTTP_ABI_VERSION of the module's build. */
typedef int vornel_http_abi_version_function(void);

/* Called once, right after loading: 0 when the libcurl that came with the module can
 * give every guarantee post() makes; otherwise writes why not into message. */
typedef int vornel_http_check_function(char* message, size_t size);

/* Safe to call from several threads at once; connections are kept between calls. */
typedef void vornel_http_post_function(const vornel_http_request* request, vornel_http_outcome* outcome);

/* The parts of what the first post does before it connects that can be done ahead,
 * each taking about as long as loading the module. */
enum vornel_http_preparation {
    VORNEL_HTTP_PREPARE_LIBCURL = 0, /* libcurl's and OpenSSL's initialisation */
    VORNEL_HTTP_PREPARE_RANDOM = 1,  /* OpenSSL's providers, and its random generator seeded */
    VORNEL_HTTP_PREPARE_TLS = 2,     /* the TLS methods and algorithms fetched from the providers */
    VORNEL_HTTP_PREPARE_KEYS = 3     /* the decoders that read an authority's key */
};

/* Does one part ahead (an enum vornel_http_preparation), once; the TLS parts also do the
 * libcurl part first. Connects nothing and reports nothing: a failure here is met again,
 * and reported, by the post that needs what failed. */
typedef void vornel_http_prepare_function(int part);

VORNEL_HTTP_EXPORT vornel_http_abi_version_function vornel_http_abi_version;
VORNEL_HTTP_EXPORT vornel_http_check_function vornel_http_check;
VORNEL_HTTP_EXPORT vornel_http_post_function vornel_http_post;
VORNEL_HTTP_EXPORT vornel_http_prepare_function vornel_http_prepare;

typedef vornel_http_abi_version_function* vornel_http_abi_version_fn;
typedef vornel_http_check_function* vornel_http_check_fn;
typedef vornel_http_post_function* vornel_http_post_fn;
typedef vornel_http_prepare_function* vornel_http_prepare_fn;

#ifdef __cplusplus
}
#endif

#endif /* VORNEL_TRANSPORT_MODULE_ABI_H */
