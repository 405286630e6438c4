/*
 * Two plain mappings to ResultCode: OnHeadersDone uses StatusResult for a final reply, and
 * RunTransfer uses TransferResult when nothing was decided during the transfer.
 */
#include "core/url/Results.h"

namespace Quillmar::URL {

ResultCode StatusResult(long status) {
    if (status >= 200 && status <= 299) return ResultCode::Success;
    switch (status) {
    case 304: return ResultCode::NotModified;
    case 400: return ResultCode::BadRequest;
    case 403: return ResultCode::Forbidden;
    case 404: return ResultCode::NotFound;
    // A 500 lands here, and so does a 302 without a Location header, which OnHeadersDone treats as
    // final.
    default: return ResultCode::Failure;
    }
}

ResultCode TransferResult(CURLcode code) {
    switch (code) {
    case CURLE_OK: return ResultCode::Success;
    case CURLE_OPERATION_TIMEDOUT: return ResultCode::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return ResultCode::HostNotResolved;
    case CURLE_COULDNT_CONNECT: return ResultCode::CannotConnect;
    case CURLE_PARTIAL_FILE: return ResultCode::Incomplete;
    default: return ResultCode::Failure;
    }
}

}  // namespace Quillmar::URL
