/*
 * Answers the path requests of the bottom file layer: the working directory, the root length, the
 * absolute-path test and the building of absolute paths. Each slot reads its input from the
 * request and hands a result back through request.output, request.value or its return value, and
 * failures go through Fail. The working directory belongs to the whole process, so a change made
 * by one thread alters how relative paths resolve in the others.
 */
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/error/ErrorCodes.h"
#include "core/file/PosixLayer.h"
#include "core/string/Path.h"

namespace Quillmar::File::Posix {

bool Slots::Reserved(FileLayer&, FileRequest&) { return Fail(Error::kNotSupported); }

bool Slots::Shutdown(FileLayer&, FileRequest&) { return true; }

bool Slots::SetWorkingDirectory(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    if (!native.Valid() || chdir(native.Text()) != 0) return Fail(Error::kInvalidOrSystemFailure);
    return true;
}

bool Slots::GetWorkingDirectory(FileLayer&, FileRequest& request) {
    if (request.output == nullptr || request.outputSize == 0) return Fail(Error::kInvalidOrSystemFailure);
    // A buffer too small for the path and its terminator fails here, and the output is then
    // emptied so that the caller never reads a half-filled buffer.
    if (getcwd(request.output, request.outputSize) == nullptr) {
        request.output[0] = '\0';
        return Fail(Error::kInvalidOrSystemFailure);
    }
    return true;
}

// POSIX terms: a leading separator is the whole root.
bool Slots::GetRootLength(FileLayer&, FileRequest& request) {
    request.value = static_cast<std::int64_t>(Path::GetRootLength(request.path));
    return true;
}

bool Slots::IsAbsolutePath(FileLayer&, FileRequest& request) {
    return Path::IsAbsolute(request.path) ? true : Fail(Error::kInvalidOrSystemFailure);
}

// The working directory and the path, with "." and ".." resolved on the
// text alone (the path need not exist) and '/' throughout; a path that ends
// in a separator keeps one at the end.
bool Slots::MakeAbsolutePath(FileLayer&, FileRequest& request) {
    const NativePath native(request.path);
    if (!native.Valid() || native.Text()[0] == '\0' || request.output == nullptr || request.outputSize == 0) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    std::filesystem::path path(native.Text());
    if (path.is_relative()) {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::current_path(error);
        if (error) return Fail(Error::kInvalidOrSystemFailure);
        path = base / path;
    }
    // With /home/x as working directory, "../data/" is joined to /home/x/../data/ and normalised
    // to /home/data/. Normalising can also add a separator ("dir/." becomes "dir/"), so the loop
    // below strips it first.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::string_view given(native.Text());
    // The given text is known not to be empty here, so back() is valid. The root is left out
    // because it would become "//".
    if (given.back() == '/' && text != "/") text += '/';
    if (!String::TryCopy(request.output, text.c_str(), request.outputSize)) {
        return Fail(Error::kInvalidOrSystemFailure);
    }
    return true;
}

}  // namespace Quillmar::File::Posix
