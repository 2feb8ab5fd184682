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
#define VORNEL_HTTP_ABI_VERSION 1

#define VORNEL_HTTP_MODULE_FILE "vornel-http.so"
#define VORNEL_HTTP_SYMBOL_ABI_VERSION "vornel_http_abi_version"
#define VORNEL_HTTP_SYMBOL_POST "vornel_http_post"

typedef struct vornel_http_header {
    const char* name;  /* NUL-terminated; already checked to be a token */
    const char* value; /* NUL-terminated; already checked to hold no control byte */
} vornel_http_header;

/* Receives the reply body piece by piece. Returns 0 to go on, anything else to abort
 * the transfer (the caller could not store the bytes). */
typedef int (*vornel_http_sink)(void* context, const char* data, size_t size);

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
} vornel_http_request;

enum vornel_http_stage {
    VORNEL_HTTP_DONE = 0,        /* status set; the body went to the sink */
    VORNEL_HTTP_FAILED_CALL = 1, /* failed before the reply's head had arrived */
    VORNEL_HTTP_FAILED_READ = 2  /* failed while the body was being read */
};

#define VORNEL_HTTP_MESSAGE_SIZE 512

typedef struct vornel_http_outcome {
    int stage; /* an enum vornel_http_stage */
    long status;
    char message[VORNEL_HTTP_MESSAGE_SIZE]; /* NUL-terminated; empty when done */
} vornel_http_outcome;

typedef int (*vornel_http_abi_version_fn)(void);

/* Safe to call from several threads at once; connections are kept between calls. */
typedef void (*vornel_http_post_fn)(const vornel_http_request* request,
                                    vornel_http_outcome* outcome);

#ifdef __cplusplus
}
#endif

#endif /* VORNEL_TRANSPORT_MODULE_ABI_H */
