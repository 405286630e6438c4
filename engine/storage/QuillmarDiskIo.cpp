/*
 * Carries the library's disk requests from the network thread to worker threads and brings the
 * results back. A request that touches a storage first resolves its index to strong references,
 * then runs on the disk thread; a piece hash moves on to a hashing thread and, where files are
 * finished or copied ahead, to the merge threads. Each result is wrapped as a completion, gathered
 * in a list under a mutex and run in batches on the io_context. The slot table has no lock, so it
 * may be used on the network thread only. Requests that the storage does not take part in skip the
 * workers but are answered through the same completion list.
 */
#include "engine/storage/QuillmarDiskIo.h"

#include <libtorrent/disk_observer.hpp>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace Quillmar::Torrent::Rasterbar {
namespace {

// The failure given to move, rename and delete requests, which are refused without reaching the
// storage or a worker thread.
lt::storage_error NotSupported(lt::operation_t operation) {
    return lt::storage_error(lt::error_code(boost::system::errc::operation_not_supported, lt::generic_category()),
                             operation);
}

// Files merged at once, at most (as long as the volume has room for them).
constexpr int kMergeThreads = 4;

// As many hashing threads as the library's setting for disk threads asks
// for, at most one for each core.
int HashingThreads(const lt::settings_interface& settings) {
    // hardware_concurrency may return 0 when the count is unknown; raising it to 1 keeps the upper
    // bound of the clamp from falling below the lower one, which std::clamp does not allow. With 8
    // cores a setting of 10 gives 8 threads, and a setting of 0 gives 1.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(settings.get_int(lt::settings_pack::aio_threads), 1, cores);
}

}  // namespace

// The number of hashing threads is fixed here; a later settings_updated changes only the queue
// limits.
QuillmarDiskIo::QuillmarDiskIo(lt::io_context& context, const lt::settings_interface& settings,
                               std::shared_ptr<const StorageRegistry> registry, DiskIoOptions options)
    : context_(context),
      settings_(settings),
      registry_(std::move(registry)),
      options_(std::move(options)),
      merger_("disk merge", kMergeThreads),
      hashers_("disk hashing", HashingThreads(settings)) {
    // Sets the write limits before the first request. With queueLimit_ left at 0, async_write
    // would report a full queue as soon as one byte was pending.
    settings_updated();
}

// The threads are joined first, so no job is left to add a completion and the list can be cleared
// without its mutex.
QuillmarDiskIo::~QuillmarDiskIo() {
    abort(true);
    // Handlers the session never ran; read buffers among them come back to
    // free_disk_buffer while this object is whole.
    completions_.clear();
}

// Only the first completion since the last drain posts to the io_context; later ones join the
// list. Three completions queued before RunCompletions gets its turn cost one post and run in the
// order they were added.
template <class Function>
void QuillmarDiskIo::Complete(Function function) {
    bool post = false;
    {
        std::lock_guard lock(completionsMutex_);
        completions_.emplace_back(std::move(function));
        post = !std::exchange(completionsPosted_, true);
    }
    if (post) boost::asio::post(context_, [this] { RunCompletions(); });
}

// The list is taken and the flag cleared under one lock, so a completion added from then on posts
// a new run and cannot be stranded. The handlers run after the lock is released: one that makes a
// new request may reach Complete on this same thread, which would deadlock on the mutex.
void QuillmarDiskIo::RunCompletions() {
    std::vector<Completion> ready;
    {
        std::lock_guard lock(completionsMutex_);
        ready.swap(completions_);
        completionsPosted_ = false;
    }
    for (Completion& completion : ready) completion();
}

void QuillmarDiskIo::settings_updated() {
    // queueLimit_ is read on the network thread only, while lowWatermark_ is atomic because
    // WriteDone reads it on the disk thread.
    queueLimit_ = settings_.get_int(lt::settings_pack::max_queued_disk_bytes);
    lowWatermark_ = queueLimit_ / 2;
}

// The torrent is kept as a weak reference, so an idle slot does not prolong its life. Target turns
// it into a strong one for the length of a job.
lt::storage_holder QuillmarDiskIo::new_torrent(const lt::storage_params& params, const std::shared_ptr<void>& torrent) {
    std::shared_ptr<const StorageRegistration> registration = registry_ ? registry_->Find(params.info_hash) : nullptr;
    auto storage = std::make_shared<quillmar_storage>(params.files, params.path, std::move(registration),
                                                      std::make_unique<QlmStorageProgressCallback>(options_.abortFlag),
                                                      options_.freeSpace);
    // Taken before the table grows: with three slots and none free, the new index is 3 and
    // emplace_back then creates that slot. A freed index is used first, so the table grows only
    // when every slot is taken.
    lt::storage_index_t index{static_cast<std::uint32_t>(slots_.size())};
    if (freeSlots_.empty()) {
        slots_.emplace_back();
    } else {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    }
    slots_[static_cast<std::size_t>(static_cast<std::uint32_t>(index))] = Slot{std::move(storage), torrent};
    return lt::storage_holder(index, *this);
}

// Emptying the slot drops this table's reference. Until new_torrent reuses the index, Target finds
// no storage under it.
void QuillmarDiskIo::remove_torrent(lt::storage_index_t storage) {
    // Pending jobs keep the storage itself until they are done.
    slots_[static_cast<std::size_t>(static_cast<std::uint32_t>(storage))] = Slot{};
    freeSlots_.push_back(storage);
}

// Call on the network thread only, as slots_ is read without a lock. The owner may be null if the
// torrent has already gone, so callers test the storage alone.
QuillmarDiskIo::JobTarget QuillmarDiskIo::Target(lt::storage_index_t storage) const {
    const auto index = static_cast<std::size_t>(static_cast<std::uint32_t>(storage));
    if (index >= slots_.size()) return {};
    return {slots_[index].storage, slots_[index].owner.lock()};
}

// Work has two stages: the call itself runs on the disk thread, and the callable it returns runs
// on the network thread. The slot is resolved before posting, so the disk thread never looks at
// slots_.
template <class Work>
bool QuillmarDiskIo::Submit(lt::storage_index_t storage, Work work) {
    JobTarget target = Target(storage);
    // The library hands in only the storages it holds.
    if (target.storage == nullptr) return false;
    thread_.Post([this, target = std::move(target), work = std::move(work)]() mutable {
        auto completion = work(*target.storage);
        Finish(std::move(target), std::move(completion));
    });
    return true;
}

template <class Function>
void QuillmarDiskIo::Finish(JobTarget target, Function completion) {
    Complete([completion = std::move(completion), owner = std::move(target.owner)]() mutable {
        completion();
        owner.reset();
    });
}

void QuillmarDiskIo::async_read(lt::storage_index_t storage, const lt::peer_request& request,
                                std::function<void(lt::disk_buffer_holder, const lt::storage_error&)> handler,
                                lt::disk_job_flags_t) {
    Submit(storage, [this, request, handler = std::move(handler)](quillmar_storage& target) mutable {
        lt::storage_error error;
        // At least one byte is asked for, so a null result means lack of memory even for an empty
        // request. The memory must come from malloc because free_disk_buffer hands it to free.
        auto* bytes = static_cast<char*>(std::malloc(static_cast<std::size_t>(std::max(request.length, 1))));
        lt::disk_buffer_holder buffer(*this, bytes, request.length);
        if (bytes == nullptr) {
            error = lt::storage_error(lt::error_code(boost::system::errc::not_enough_memory, lt::generic_category()),
                                      lt::operation_t::alloc_cache_piece);
        } else if (!target.Read(request, bytes, error)) {
            // A failed read gives the handler an empty holder with the error, not a partly filled
            // buffer.
            buffer.reset();
        }
        return [handler = std::move(handler), buffer = std::move(buffer), error]() mutable {
            handler(std::move(buffer), error);
        };
    });
}

bool QuillmarDiskIo::async_write(lt::storage_index_t storage, const lt::peer_request& request, const char* buffer,
                                 std::shared_ptr<lt::disk_observer> observer,
                                 std::function<void(const lt::storage_error&)> handler, lt::disk_job_flags_t) {
    // The buffer is the caller's: it is copied before this returns.
    std::vector<char> copy(buffer, buffer + std::max(request.length, 0));
    const std::int64_t bytes = static_cast<std::int64_t>(copy.size());
    // Counted before the job is posted; otherwise the disk thread could subtract the bytes first,
    // taking the count below zero and waking observers too early.
    queuedBytes_ += bytes;
    const bool queued = Submit(storage, [this, request, bytes, copy = std::move(copy),
                                         handler = std::move(handler)](quillmar_storage& target) mutable {
        lt::storage_error error;
        target.Write(request, copy.data(), error);
        // Runs for a failed write too, since its bytes no longer wait in the queue and would
        // otherwise hold peers back for good.
        WriteDone(bytes);
        return [handler = std::move(handler), error] { handler(error); };
    });
    if (!queued) queuedBytes_ -= bytes;

    // The lock is held across the check and the push so that no wake-up is lost. A WriteDone that
    // brings the count down to the watermark after this check has to wait for the mutex, and then
    // finds the observer in the list. The result true tells the library to hold back until on_disk
    // is called.
    std::lock_guard lock(observersMutex_);
    if (queuedBytes_.load() <= queueLimit_) return false;
    if (observer) observers_.push_back(std::move(observer));
    return true;
}

// Waking at half the limit, not just below it, keeps peers from stopping and starting on each
// block. With a limit of 1000 bytes, a write that leaves 600 queued wakes nobody, and one that
// leaves 500 wakes every waiting observer. The observers are called through Complete, thus on the
// network thread.
void QuillmarDiskIo::WriteDone(std::int64_t bytes) {
    if ((queuedBytes_ -= bytes) > lowWatermark_.load()) return;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
        std::lock_guard lock(observersMutex_);
        waiting.swap(observers_);
    }
    for (std::shared_ptr<lt::disk_observer>& observer : waiting)
        Complete([observer = std::move(observer)] { observer->on_disk(); });
}

// blockHashes is only a view that the hashing thread works on, so the caller's array has to last
// until the handler has run. With several hashing threads, pieces may be answered in another order
// than they were asked for.
void QuillmarDiskIo::async_hash(
    lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes,
    lt::disk_job_flags_t flags,
    std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)> handler) {
    const bool v1 = static_cast<bool>(flags & lt::disk_interface::v1_hash);
    JobTarget target = Target(storage);
    if (target.storage == nullptr) return;
    // The library asks for the hash right after the piece's last write: the
    // job waits on the disk thread until the writes before it are done, then
    // moves to a hashing thread. A file the piece completes is merged on the
    // merge threads before the hash is answered, so that a failed merge is
    // the piece's error; the piece's bytes of files still incomplete are
    // copied ahead of their merges there too, without holding the answer.
    std::shared_ptr<quillmar_storage> files = target.storage;
    // The storage was copied into files beforehand because target moves into this job, while the
    // disk thread still needs the storage for HashQueued.
    auto hashing = [this, target = std::move(target), piece, blockHashes, v1, handler = std::move(handler)]() mutable {
        lt::sha1_hash hash;
        quillmar_storage::FollowUp followUp;
        const lt::storage_error error = target.storage->Hash(piece, blockHashes, v1, hash, &followUp);
        for (const lt::file_slice& slice : followUp.ahead) {
            merger_.Post([this, target, slice] {
                target.storage->CopyAhead(slice);
                Finish(target, [] {});
            });
        }
        std::vector<lt::file_index_t>& finished = followUp.finished;
        // Builds the completion once the final error is known, which is either here or after the
        // merge on another thread.
        auto answer = [handler = std::move(handler), piece, hash](const lt::storage_error& failure) {
            return [handler, piece, hash, failure] { handler(piece, hash, failure); };
        };
        if (finished.empty()) return Finish(std::move(target), answer(error));
        merger_.Post([this, target = std::move(target), finished = std::move(finished), error,
                      answer = std::move(answer)]() mutable {
            const lt::storage_error failure = target.storage->Finalize(finished);
            // An error from hashing takes precedence over one from the merge; the merge failure is
            // reported only when hashing itself succeeded.
            Finish(std::move(target), answer(error ? error : failure));
        });
    };
    thread_.Post([this, files = std::move(files), piece, hashing = std::move(hashing)]() mutable {
        // HashQueued is called on the disk thread before the job is handed on, so the storage
        // knows of the hash before any job queued behind this one can run.
        files->HashQueued(piece);
        hashers_.Post(std::move(hashing));
    });
}

// Unlike async_hash, this hashes on the disk thread itself, behind the writes queued earlier and
// ahead of those queued later.
void QuillmarDiskIo::async_hash2(
    lt::storage_index_t storage, lt::piece_index_t piece, int offset, lt::disk_job_flags_t,
    std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)> handler) {
    Submit(storage, [piece, offset, handler = std::move(handler)](quillmar_storage& target) mutable {
        lt::sha256_hash hash;
        const lt::storage_error error = target.HashBlock(piece, offset, hash);
        return [handler = std::move(handler), piece, hash, error] { handler(piece, hash, error); };
    });
}

// The resume data and links are not used; the status comes from what CheckFiles finds.
void QuillmarDiskIo::async_check_files(lt::storage_index_t storage, const lt::add_torrent_params*,
                                       lt::aux::vector<std::string, lt::file_index_t>,
                                       std::function<void(lt::status_t, const lt::storage_error&)> handler) {
    Submit(storage, [handler = std::move(handler)](quillmar_storage& target) mutable {
        lt::storage_error error;
        const lt::status_t status = target.CheckFiles(error);
        return [handler = std::move(handler), status, error] { handler(status, error); };
    });
}

void QuillmarDiskIo::async_release_files(lt::storage_index_t storage, std::function<void()> handler) {
    Submit(storage, [handler = std::move(handler)](quillmar_storage& target) mutable {
        target.ReleaseFiles();
        return [handler = std::move(handler)] {
            if (handler) handler();
        };
    });
}

// Stopping cancels nothing: the release queues behind the disk jobs already posted, and the
// handler follows it.
void QuillmarDiskIo::async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) {
    async_release_files(storage, std::move(handler));
}

void QuillmarDiskIo::async_clear_piece(lt::storage_index_t storage, lt::piece_index_t piece,
                                       std::function<void(lt::piece_index_t)> handler) {
    // Behind every write and hash already asked for the piece.
    Submit(storage, [piece, handler = std::move(handler)](quillmar_storage& target) mutable {
        target.ClearPiece(piece);
        return [handler = std::move(handler), piece] { handler(piece); };
    });
}

// Reports success and hands back the requested priorities unchanged; the storage is not told. The
// answer does not pass through the disk thread, so it can overtake jobs queued earlier, but the
// handler still runs from the io_context and not inside this call.
void QuillmarDiskIo::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
    std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)> handler) {
    Complete([handler = std::move(handler), priorities = std::move(priorities)]() mutable {
        handler(lt::storage_error(), std::move(priorities));
    });
}

void QuillmarDiskIo::async_move_storage(
    lt::storage_index_t, std::string path, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) {
    Complete([handler = std::move(handler), path = std::move(path)] {
        handler(lt::status_t::fatal_disk_error, path, NotSupported(lt::operation_t::file_rename));
    });
}

void QuillmarDiskIo::async_rename_file(
    lt::storage_index_t, lt::file_index_t index, std::string name,
    std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) {
    Complete([handler = std::move(handler), index, name = std::move(name)] {
        handler(name, index, NotSupported(lt::operation_t::file_rename));
    });
}

void QuillmarDiskIo::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                        std::function<void(const lt::storage_error&)> handler) {
    Complete([handler = std::move(handler)] { handler(NotSupported(lt::operation_t::file_remove)); });
}

// The order follows the flow of work: the disk thread feeds the hashing threads, which feed the
// merge threads. With wait, each has ended before the next is told to stop, so a hash posted by
// the last disk job gets in ahead of that Stop. The destructor calls this whether or not it ran
// before, so Stop and Join must bear a second call.
void QuillmarDiskIo::abort(bool wait) {
    // Each thread's jobs may still hand work on to the next.
    for (DiskThread* thread : {&thread_, &hashers_, &merger_}) {
        thread->Stop();
        if (wait) thread->Join();
    }
}

void QuillmarDiskIo::free_disk_buffer(char* buffer) { std::free(buffer); }

lt::disk_io_constructor_type QuillmarDiskIoConstructor(std::shared_ptr<const StorageRegistry> registry,
                                                       DiskIoOptions options) {
    // The registry and options are copied on each call, not moved out, so the same constructor can
    // serve more than one session.
    return [registry = std::move(registry), options = std::move(options)](
               lt::io_context& context, const lt::settings_interface& settings,
               lt::counters&) -> std::unique_ptr<lt::disk_interface> {
        return std::make_unique<QuillmarDiskIo>(context, settings, registry, options);
    };
}

}  // namespace Quillmar::Torrent::Rasterbar
