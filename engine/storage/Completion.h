#pragma once
// A callable that runs once and may own what cannot be copied (a disk
// buffer): the completion of a disk job, waiting for the network thread.

#include <memory>
#include <utility>

namespace Quillmar::Torrent::Rasterbar {

class Completion {
public:
    template <class Function>
    explicit Completion(Function function) : body_(std::make_unique<Body<Function>>(std::move(function))) {}

    void operator()() { body_->Run(); }

private:
    struct Callable {
        virtual ~Callable() = default;
        virtual void Run() = 0;
    };
    template <class Function>
    struct Body final : Callable {
        explicit Body(Function f) : function(std::move(f)) {}
        void Run() override { function(); }
        Function function;
    };

    std::unique_ptr<Callable> body_;
};

}  // namespace Quillmar::Torrent::Rasterbar
