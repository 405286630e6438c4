#include "engine/storage/StorageRegistry.h"

#include <string>

namespace Quillmar::Torrent::Rasterbar {

StorageRegistration MakeStorageRegistration(std::shared_ptr<const lt::torrent_info> info, EntryAcceptance accepts,
                                            bool fullFileCheck) {
    StorageRegistration registration;
    // The per-file keys live in the info dictionary: read them through the
    // description-key reader, with the info section as the only key.
    const lt::span<const char> section = info->info_section();
    std::string description = "d4:info";
    description.append(section.data(), static_cast<std::size_t>(section.size()));
    description += 'e';
    std::string error;
    if (std::optional<Engine::DescriptionKeys> keys = Engine::ParseDescriptionKeys(description, error))
        registration.files = std::move(keys->files);
    registration.info = std::move(info);
    registration.acceptsEntry = std::move(accepts);
    registration.fullFileCheck = fullFileCheck;
    return registration;
}

void StorageRegistry::Register(StorageRegistration registration) {
    // The session names a torrent's storage by its best hash: the truncated
    // v2 hash of a hybrid torrent, the v1 hash of a v1 one.
    const lt::sha1_hash key = registration.info->info_hashes().get_best();
    auto shared = std::make_shared<const StorageRegistration>(std::move(registration));
    std::lock_guard lock(mutex_);
    registrations_[key] = std::move(shared);
}

std::shared_ptr<const StorageRegistration> StorageRegistry::Find(const lt::sha1_hash& infoHash) const {
    std::lock_guard lock(mutex_);
    const auto it = registrations_.find(infoHash);
    return it == registrations_.end() ? nullptr : it->second;
}

}  // namespace Quillmar::Torrent::Rasterbar
