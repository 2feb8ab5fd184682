/* A stand-in for vornel-http.so whose every call fails with a message that echoes what
 * the worker must never show: the URL with its userinfo, the URL's user and password
 * decoded, each header value, the bearer credential on its own, the proxy URL and the
 * proxy's password. A client library may
 * print any of these; post() must take them out whatever it is given. A body starting
 * with "read" fails at the read stage, any other at the call stage. */
#include <stdio.h>
#include <string.h>

#include "transport/module_abi.h"

int vornel_http_abi_version(void) { return VORNEL_HTTP_ABI_VERSION; }

int vornel_http_check(char* message, size_t size) {
    (void)message;
    (void)size;
    return 0;
}

void vornel_http_prepare(int part) { (void)part; }

static void append(char* out, size_t size, const char* text, size_t length) {
    const size_t used = strlen(out);
    if (used + 1 >= size) return;
    if (length > size - used - 1) length = size - used - 1;
    memcpy(out + used, text, length);
    out[used + length] = '\0';
}

static void append_text(char* out, size_t size, const char* text) { append(out, size, text, strlen(text)); }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* text[0, length) with its "%XX" escapes decoded, as a library hands credentials on. */
static void append_decoded(char* out, size_t size, const char* text, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < length && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            c = (char)(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            i += 2;
        }
        append(out, size, &c, 1);
    }
}

/* "scheme://user:password@host...": the user and the password, decoded. */
static void append_url_credentials(char* out, size_t size, const char* url) {
    const char* start = strstr(url, "//");
    const char* at;
    const char* colon;
    if (start == NULL) return;
    start += 2;
    at = strrchr(start, '@');
    colon = strchr(start, ':');
    if (at == NULL || colon == NULL || colon > at) return;
    append_text(out, size, " url-user=");
    append_decoded(out, size, start, (size_t)(colon - start));
    append_text(out, size, " url-password=");
    append_decoded(out, size, colon + 1, (size_t)(at - colon - 1));
}

void vornel_http_post(const vornel_http_request* request, vornel_http_outcome* outcome) {
    char* message = outcome->message;
    const size_t size = sizeof outcome->message;
    size_t i;
    message[0] = '\0';
    append_text(message, size, "url=");
    append_text(message, size, request->url);
    append_url_credentials(message, size, request->url);
    for (i = 0; i < request->header_count; ++i) {
        const char* value = request->headers[i].value;
        const char* space = strchr(value, ' ');
        append_text(message, size, " ");
        append_text(message, size, request->headers[i].name);
        append_text(message, size, "=");
        append_text(message, size, value);
        if (space != NULL && strcmp(request->headers[i].name, "Authorization") == 0) {
            append_text(message, size, " credential=");
            append_text(message, size, space + 1);
        }
    }
    append_text(message, size, " proxy=");
    append_text(message, size, request->proxy);
    {
        /* "scheme://user:password@host": the password on its own. */
        const char* colon = strchr(strstr(request->proxy, "//") ? strstr(request->proxy, "//") + 2 : request->proxy, ':');
        const char* at = strchr(request->proxy, '@');
        if (colon != NULL && at != NULL && colon < at) {
            append_text(message, size, " proxy-password=");
            append(message, size, colon + 1, (size_t)(at - colon - 1));
        }
    }
    outcome->stage = request->body_size >= 4 && memcmp(request->body, "read", 4) == 0 ? VORNEL_HTTP_FAILED_READ
                                                                                       : VORNEL_HTTP_FAILED_CALL;
    outcome->status = 0;
    outcome->cut = 0;
}
