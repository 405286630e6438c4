/*
 * Checks how libtorrent error codes become the small numbers that the event handling works with: a
 * status for tracker errors and a report code for file errors. Both are plain functions of the
 * error code, so each table row stands alone.
 */
#include "engine/manager/AlertTranslation.h"

#include "engine/api/DownloadManager.h"

#include <libtorrent/error_code.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace lt = libtorrent;

namespace {

// A failure reason counts as status 200 because the tracker did answer. Without an HTTP status or
// a reason the result is -1, for libtorrent's own errors as well as for those of the system.
TEST(TrackerStatusCode, HttpStatusFailureReasonOrUnreachable) {
    const struct {
        lt::error_code error;
        int status;
    } cases[] = {
        {lt::error_code(404, lt::http_category()), 404},
        {lt::error_code(400, lt::http_category()), 400},
        {lt::error_code(410, lt::http_category()), 410},
        {lt::error_code(503, lt::http_category()), 503},
        {lt::error_code(lt::errors::tracker_failure), 200},
        {lt::error_code(ETIMEDOUT, lt::system_category()), -1},
        {lt::error_code(ECONNREFUSED, lt::system_category()), -1},
        {lt::error_code(lt::errors::timed_out), -1},
        {lt::error_code(lt::errors::invalid_tracker_response), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::TrackerStatusCode(c.error), c.status) << c.error.message();
}

// The same errno must give the same report from the generic and the system category. EACCES and
// EPERM differ: only the first is reported as access denied. The HTTP code 1 gets the same report
// as EPERM. A result of 0 means that the error is logged without a UI event.
TEST(FileErrorReport, ByEquivalentCondition) {
    const struct {
        lt::error_code error;
        int report;
    } cases[] = {
        {lt::error_code(EIO, lt::generic_category()), Engine::kErrorIo},
        {lt::error_code(EIO, lt::system_category()), Engine::kErrorIo},
        {lt::error_code(ENOSPC, lt::generic_category()), Engine::kErrorDiskFull},
        {lt::error_code(ENOSPC, lt::system_category()), Engine::kErrorDiskFull},
        {lt::error_code(EACCES, lt::system_category()), Engine::kErrorAccessDenied},
        {lt::error_code(EPERM, lt::system_category()), Engine::kErrorFile},
        {lt::error_code(1, lt::http_category()), Engine::kErrorFile},
        {lt::error_code(ENOENT, lt::system_category()), 0},
        {lt::error_code(lt::errors::file_too_short), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::FileErrorReport(c.error), c.report) << c.error.message();
}

}  // namespace
