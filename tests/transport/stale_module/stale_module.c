/* A vornel-http.so that this worker must refuse, built three ways: left by an older
 * build (an earlier interface, without the entry points added since), from a newer one
 * (a later interface), or of this interface but refused by its own check. */
#include <stdio.h>

#include "transport/module_abi.h"

int vornel_http_abi_version(void) { return VORNEL_HTTP_ABI_VERSION + STAND_IN_VERSION_OFFSET; }

#if STAND_IN_VERSION_OFFSET >= 0
int vornel_http_check(char* message, size_t size) {
    snprintf(message, size, "%s", STAND_IN_REFUSAL);
    return STAND_IN_REFUSAL[0] != '\0';
}

void vornel_http_prepare(int part) { (void)part; }

void vornel_http_post(const vornel_http_request* request, vornel_http_outcome* outcome) {
    (void)request;
    outcome->stage = VORNEL_HTTP_FAILED_CALL;
    snprintf(outcome->message, sizeof outcome->message, "a stand-in posts nothing");
}
#endif
