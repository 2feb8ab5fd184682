/* A vornel-http.so left behind by an older build: it speaks an earlier interface and
 * lacks the entry points added since. */
#include "transport/module_abi.h"

__attribute__((visibility("default"))) int vornel_http_abi_version(void) { return VORNEL_HTTP_ABI_VERSION - 1; }
