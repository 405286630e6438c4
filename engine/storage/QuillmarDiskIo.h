#pragma once
// The session's disk layer: every torrent's storage goes through our own
// storage files on our own threads. One disk thread takes the jobs in the
// order the library gives them (writes, reads, checks); pieces are hashed on
// hashing threads and files merged on merge threads of their own, so that
// neither holds up the writes. The library calls it on its network thread;
// each completion is posted back to the session's io_context.

#include "engine/storage/Completion.h"
#include "engine/storage/DiskThread.h"
#include "engine/storage/StorageContext.h"
#include "engine/storage/StorageRegistry.h"
#include "engine/storage/quillmar_storage.h"

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace Quillmar::Torrent::Rasterbar {

struct DiskIoOptions {
    // Null: the file layer's answer.
    FreeSpaceFunction freeSpace;
    // What stops long storage work; the process's storage abort flag unless set.
    const std::atomic<bool>* abortFlag = &::Engine::StorageAbortFlag;
};

class QuillmarDiskIo final : public lt::disk_interface, public lt::buffer_allocator_interface {
public:
    QuillmarDiskIo(lt::io_context& context, const lt::settings_interface& settings,
                   std::shared_ptr<const StorageRegistry> registry, DiskIoOptions options);
    ~QuillmarDiskIo() override;

    lt::storage_holder new_torrent(const lt::storage_params& params, const std::shared_ptr<void>& torrent) override;
    void remove_torrent(lt::storage_index_t storage) override;

    void async_read(lt::storage_index_t storage, const lt::peer_request& request,
                    std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                    lt::disk_job_flags_t flags) override;
    bool async_write(lt::storage_index_t storage, const lt::peer_request& request, const char* buffer,
                     std::shared_ptr<lt::disk_observer> observer, std::function<void(const lt::storage_error&)> handler,
                     lt::disk_job_flags_t flags) override;
    void async_hash(
        lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes,
        lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> handler) override;
    void async_hash2(
        lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t flags,
        std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> handler) override;
    void async_move_storage(
        lt::storage_index_t storage, std::string path, lt::move_flags_t flags,
        std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) override;
    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* resumeData,
                           lt::aux::vector<std::string, lt::file_index_t> links,
                           std::function<void(lt::status_t, const lt::storage_error&)> handler) override;
    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_rename_file(
        lt::storage_index_t storage, lt::file_index_t index, std::string name,
        std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) override;
    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> handler) override;
    void async_set_file_priority(
        lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
        std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            handler) override;
    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t piece,
                           std::function<void(lt::piece_index_t)> handler) override;

    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    // Jobs already queued still run (their handlers are posted); with wait,
    // returns once the disk thread has ended.
    void abort(bool wait) override;
    void submit_jobs() override {}
    void settings_updated() override;

    void free_disk_buffer(char* buffer) override;

private:
    struct Slot {
        std::shared_ptr<quillmar_storage> storage;
        // Keeps the library's torrent (and its file list) alive while a job
        // of it is pending.
        std::weak_ptr<void> owner;
    };
    // What a job holds on to; the owner goes back to the network thread
    // with the completion.
    struct JobTarget {
        std::shared_ptr<quillmar_storage> storage;
        std::shared_ptr<void> owner;
    };

    JobTarget Target(lt::storage_index_t storage) const;
    // Runs work on the disk thread, then hands its completion (what work
    // returns) with the owner to the network thread. False for a storage
    // this layer does not hold.
    template <class Work>
    bool Submit(lt::storage_index_t storage, Work work);
    // Hands a completion with the job's owner to the network thread; the
    // owner is released there, after the handler.
    template <class Function>
    void Finish(JobTarget target, Function completion);
    // Queues a completion for the network thread. Completions the session
    // never runs (it is shutting down) go with this object, as the library
    // expects of a disk layer, rather than with the io_context after it.
    template <class Function>
    void Complete(Function function);
    void RunCompletions();
    void WriteDone(std::int64_t bytes);

    lt::io_context& context_;
    const lt::settings_interface& settings_;
    std::shared_ptr<const StorageRegistry> registry_;
    DiskIoOptions options_;
    // Network thread only.
    std::vector<Slot> slots_;
    std::vector<lt::storage_index_t> freeSlots_;
    int queueLimit_ = 0;

    // Bytes of writes handed in but not yet on disk; above the limit peers
    // wait until it drops to half of it.
    std::atomic<std::int64_t> queuedBytes_{0};
    std::atomic<std::int64_t> lowWatermark_{0};
    std::mutex observersMutex_;
    std::vector<std::shared_ptr<lt::disk_observer>> observers_;

    std::mutex completionsMutex_;
    std::vector<Completion> completions_;
    bool completionsPosted_ = false;

    // Threads last: they end before the rest goes, the disk thread first
    // (its jobs hand work to the others).
    DiskThread merger_;
    DiskThread hashers_;
    DiskThread thread_;
};

// The constructor to give the session (session_params::disk_io_constructor).
lt::disk_io_constructor_type QuillmarDiskIoConstructor(std::shared_ptr<const StorageRegistry> registry,
                                                       DiskIoOptions options = {});

}  // namespace Quillmar::Torrent::Rasterbar
