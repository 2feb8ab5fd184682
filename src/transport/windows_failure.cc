/*
 * Turns a WinHTTP error code into the PostFailure a caller gets. failure puts the step's name in
 * front of what describe makes of the code: a fixed text, the certificate reasons if there are
 * some, and the number. A timeout while reading, for instance, becomes "read body: timeout: the
 * operation timed out (WinHTTP error 12002)". Both work only on their arguments, so the caller has
 * to fetch GetLastError itself.
 */
#include "transport/windows_failure.h"

#include <string>
#include <utility>

namespace vornel::transport::winhttp {
namespace {

// Fixed English texts for the failures a gateway call meets, so a log read by support
// says the same on every machine whatever its language; the code makes it searchable.
std::string describe(DWORD code, DWORD secure_flags) {
    const char* text = nullptr;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: text = "timeout: the operation timed out"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "the server name could not be resolved"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection was reset or closed"; break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's reply is not valid HTTP"; break;
        case ERROR_WINHTTP_OPERATION_CANCELLED: text = "the operation was cancelled"; break;
        case ERROR_WINHTTP_INVALID_URL: text = "the URL is not valid"; break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "unsupported protocol scheme"; break;
        // The general TLS code, the only one whose text secure_flags extend below.
        case ERROR_WINHTTP_SECURE_FAILURE: text = "TLS failure"; break;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: text = "TLS handshake failed"; break;
        case ERROR_WINHTTP_SECURE_INVALID_CA: text = "certificate signed by unknown authority"; break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: text = "certificate is not valid for this host"; break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: text = "certificate has expired or is not yet valid"; break;
        case ERROR_WINHTTP_SECURE_INVALID_CERT: text = "certificate is not valid"; break;
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: text = "certificate has been revoked"; break;
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: text = "the server asks for a client certificate"; break;
        case ERROR_WINHTTP_RESEND_REQUEST: text = "the request would have to be sent again"; break;
        // These four proxy configuration failures share one text; the number appended below still
        // tells them apart.
        case ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR:
        case ERROR_WINHTTP_AUTODETECTION_FAILED:
        case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT: text = "the proxy settings could not be applied"; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: text = "out of memory"; break;
        // A code not listed above gets this text, so text is never null when the string is built
        // from it.
        default: text = "request failed"; break;
    }
    std::string message = text;
    // The flags count only for the general code, as the specific certificate codes already name
    // their reason; with no flags set the text stays a plain "TLS failure".
    if (code == ERROR_WINHTTP_SECURE_FAILURE && secure_flags != 0) {
        static const std::pair<DWORD, const char*> reasons[] = {
            {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "certificate signed by unknown authority"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is not valid for this host"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate has expired or is not yet valid"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate has been revoked"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "certificate revocation could not be checked"},
            {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "certificate is not valid"},
            {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "certificate is not meant for a server"},
            {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "TLS handshake failed"},
        };
        for (const auto& [flag, reason] : reasons) {
            // Flags are bits and several may be set, so each match is appended in table order: an
            // unknown authority on an expired certificate gives "TLS failure: certificate signed
            // by unknown authority: certificate has expired or is not yet valid".
            if (secure_flags & flag) message.append(": ").append(reason);
        }
    }
    message.append(" (WinHTTP error ").append(std::to_string(code)).append(")");
    return message;
}

}  // namespace

PostFailure failure(Stage stage, std::string_view step, DWORD code, DWORD secure_flags) {
    // A copy, as step is only a view and the message may outlive what it points to.
    std::string message(step);
    message.append(": ").append(describe(code, secure_flags));
    return PostFailure{stage, std::move(message)};
}

}  // namespace vornel::transport::winhttp
