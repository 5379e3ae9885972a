// The error kinds of the API client, which only it raises and only it and
// its callers tell apart: one for each HTTP status of a failed answer, and
// the unexpected type of a domain's FQDN.
#ifndef TARNHOOK_HOLMA_API_ERROR_H_
#define TARNHOOK_HOLMA_API_ERROR_H_

#include "base/error.h"

namespace tarnhook::holma {

inline constexpr ErrorKind kInvalidRequest = FolderErrorKind(0);                // HTTP 400
inline constexpr ErrorKind kAuthorizationError = FolderErrorKind(1);            // HTTP 401
inline constexpr ErrorKind kInternalServerError = FolderErrorKind(2);           // HTTP 500
inline constexpr ErrorKind kOtherUnexpectedResponseError = FolderErrorKind(3);  // any other non-200
// A domain's FQDN of a type other than "domain" or "alias"; callers use only
// its text.
inline constexpr ErrorKind kUnexpectedNonTerminalTypeError = FolderErrorKind(4);
// No answer: the request did not reach HOLMA or its answer did not come
// (resolution, connection, proxy, TLS, time-out, redirects).
inline constexpr ErrorKind kTransportError = FolderErrorKind(5);

}  // namespace tarnhook::holma

#endif  // TARNHOOK_HOLMA_API_ERROR_H_
