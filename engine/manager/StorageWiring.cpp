// The download manager's use of our own storage as the session's disk layer.

#include "engine/manager/DownloadManagerImpl.h"
#include "engine/storage/QuillmarDiskIo.h"

#include <algorithm>
#include <set>

namespace Engine {

namespace Rasterbar = Quillmar::Torrent::Rasterbar;

void CDownloadManagerImpl::ChooseDiskIo(libtorrent::session_params& params) {
    if (seams_->diskIo) {
        params.disk_io_constructor = seams_->diskIo;
        return;
    }
    storageRegistry_ = std::make_shared<Rasterbar::StorageRegistry>();
    params.disk_io_constructor = Rasterbar::QuillmarDiskIoConstructor(storageRegistry_);
}

void CDownloadManagerImpl::RegisterStorage(const ParsedTorrentDescription& description) {
    if (!storageRegistry_) return;
    // The storage decides on streaming entries when it creates its files,
    // on the disk thread, possibly while this object is going away: it
    // shares the filter, and so sees the tags accepted until then.
    auto acceptsEntry = [accepted = acceptedTags_](std::span<const std::string> tags) {
        return accepted->AcceptsAll(tags);
    };
    storageRegistry_->Register(Rasterbar::StorageRegistration{description.Info(), description.Keys().files,
                                                              std::move(acceptsEntry),
                                                              engineSettings_.enableFullFileCheck.load()});
}

}  // namespace Engine
