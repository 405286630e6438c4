// The download manager's use of our own storage as the session's disk layer.

#include "engine/manager/DownloadManagerImpl.h"
#include "engine/storage/QuillmarDiskIo.h"

#include <algorithm>
#include <set>

namespace Engine {

namespace Rasterbar = Quillmar::Torrent::Rasterbar;

void CDownloadManagerImpl::ChooseDiskIo(libtorrent::session_params& params)
{
    if (seams_->diskIo) {
        params.disk_io_constructor = seams_->diskIo;
        return;
    }
    storageRegistry_ = std::make_shared<Rasterbar::StorageRegistry>();
    params.disk_io_constructor = Rasterbar::QuillmarDiskIoConstructor(storageRegistry_);
}

void CDownloadManagerImpl::RegisterStorage(const ParsedTorrentDescription& description)
{
    if (!storageRegistry_) return;
    // The storage decides on streaming entries when it creates its files,
    // on the disk thread, possibly while this object is going away: it gets
    // the tags accepted now, not this object.
    std::set<std::string, std::less<>> accepted = acceptedTags_.Snapshot();
    auto acceptsEntry = [accepted = std::move(accepted)](std::span<const std::string> tags) {
        return std::all_of(tags.begin(), tags.end(), [&](const std::string& tag) { return accepted.contains(tag); });
    };
    storageRegistry_->Register(Rasterbar::StorageRegistration{
        description.Info(), description.Keys().files, std::move(acceptsEntry), engineSettings_.enableFullFileCheck.load()});
}

}  // namespace Engine
