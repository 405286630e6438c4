#pragma once
// A generic stack of operation layers.
//
// A stack serves one kind of request. Every layer record carries an identity
// (the template it was copied from), the layer below it and N operation slots.
// A request names its operation by slot position (its `op` member, cast to an
// index), and a caller hands it to that slot of the top layer; each layer does
// its part and usually passes the request to the same slot of the layer below.
//
// Templates are constexpr data: a layer is written as a struct of static
// functions `static bool Name(LayerRecord<Request, N>& self, Request&)`, and the
// user of the stack turns it into a template with a consteval function that
// fills a slot only where the struct has that function:
//
//     template <class Impl>
//     consteval FileTemplate MakeFileTemplate() {
//       FileTemplate t;
//       if constexpr (requires { &Impl::Read; }) t.slots[kRead] = &Impl::Read;
//       ...
//       return t;
//     }
//
// A slot a template leaves empty is inherited from the layer below when the
// layer is pushed. It is resolved to the pair {function, owning layer}, so an
// inherited function always runs with its owner as `self` and passes on to
// the owner's next layer, never to the layer that inherited it.
//
// The stack starts with a start record whose every slot builds the stack on
// first use (once, also when several threads race) and then re-dispatches the
// request to the new top. Layer records are allocated with std::malloc, so a
// stack may serve the allocator itself. Pushing and popping layers is meant
// for start-up and shutdown; dispatching may run on any thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>
#include <span>

namespace Quillmar::Stack {

template <class Request, std::size_t N>
class LayerStack;

template <class Request, std::size_t N>
struct LayerRecord {
    using Function = bool (*)(LayerRecord& self, Request& request);

    // A resolved slot: the function and the layer it runs as.
    struct Slot {
        Function function = nullptr;
        LayerRecord* owner = nullptr;
    };

    const void* identity = nullptr;           // the template this layer was copied from
    LayerRecord* next = nullptr;              // the layer below; null at the bottom
    LayerStack<Request, N>* stack = nullptr;  // the stack this layer belongs to
    std::array<Slot, N> slots{};
};

// The constexpr description of a layer: one function per slot, null for a
// slot that is inherited from below.
template <class Request, std::size_t N>
struct LayerTemplate {
    std::array<typename LayerRecord<Request, N>::Function, N> slots{};
};

template <class Request>
constexpr std::size_t SlotIndex(const Request& request) noexcept {
    return static_cast<std::size_t>(request.op);
}

// Runs the request's slot of the given layer; false for a null layer, an
// operation out of range or an empty slot.
template <class Request, std::size_t N>
bool Dispatch(LayerRecord<Request, N>* layer, Request& request) {
    if (layer == nullptr) return false;
    const std::size_t index = SlotIndex(request);
    if (index >= N) return false;
    const auto& slot = layer->slots[index];
    if (slot.function == nullptr) return false;
    return slot.function(*slot.owner, request);
}

// Passes the request to the same slot of the layer below; false at the bottom.
// A template may name it explicitly for a slot it forwards on purpose.
template <class Request, std::size_t N>
bool ForwardToNext(LayerRecord<Request, N>& self, Request& request) {
    return Dispatch(self.next, request);
}

// Fills one empty slot of a freshly pushed layer from the layer directly
// below, which was itself filled at its own push and so holds the nearest
// non-empty slot further down.
template <class Request, std::size_t N>
void FillMissingSlot(LayerRecord<Request, N>& layer, std::size_t index) {
    auto& slot = layer.slots[index];
    if (slot.function != nullptr) return;
    if (layer.next != nullptr) slot = layer.next->slots[index];
}

template <class Request, std::size_t N>
void InheritEmptySlots(LayerRecord<Request, N>& layer) {
    for (std::size_t index = 0; index < N; ++index) FillMissingSlot(layer, index);
}

// Frees a chain of layer records from the given one down.
template <class Request, std::size_t N>
void FreeChain(LayerRecord<Request, N>* layer) {
    while (layer != nullptr) {
        LayerRecord<Request, N>* next = layer->next;
        std::free(layer);
        layer = next;
    }
}

// The topmost layer at or below `top` copied from the template, or null.
template <class Request, std::size_t N>
LayerRecord<Request, N>* FindLayer(LayerRecord<Request, N>* top, const LayerTemplate<Request, N>& layerTemplate) {
    for (auto* layer = top; layer != nullptr; layer = layer->next) {
        if (layer->identity == &layerTemplate) return layer;
    }
    return nullptr;
}

template <class Request, std::size_t N>
class LayerStack {
public:
    using Layer = LayerRecord<Request, N>;
    using Template = LayerTemplate<Request, N>;
    // Builds a fresh chain for the stack (BuildChain, CreateLayer) and returns
    // its top, or null when building failed. Runs once, on the first request
    // (or the first push), with other first requests waiting for it.
    using Builder = Layer* (*)(LayerStack& stack);

    constexpr explicit LayerStack(Builder build) noexcept : top_(&start_), build_(build) {
        start_.identity = &start_;
        start_.stack = this;
        for (auto& slot : start_.slots) slot = {&LayerStack::Bootstrap, &start_};
    }
    LayerStack(const LayerStack&) = delete;
    LayerStack& operator=(const LayerStack&) = delete;

    // The current top: the start record before first use, null after shutdown.
    Layer* Top() const noexcept { return top_.load(std::memory_order_acquire); }

    bool IsShutDown() const noexcept { return Top() == nullptr; }

    // Hands the request to its slot of the top layer.
    bool Dispatch(Request& request) { return Stack::Dispatch(Top(), request); }

    // Allocates a record for the template on top of `below` (which may be null)
    // without publishing it; builders use it to put a chain together.
    Layer* CreateLayer(Layer* below, const Template& layerTemplate) {
        void* memory = std::malloc(sizeof(Layer));
        if (memory == nullptr) return nullptr;
        Layer* layer = new (memory) Layer{};
        layer->identity = &layerTemplate;
        layer->next = below;
        layer->stack = this;
        for (std::size_t index = 0; index < N; ++index) {
            if (layerTemplate.slots[index] != nullptr) layer->slots[index] = {layerTemplate.slots[index], layer};
        }
        InheritEmptySlots(*layer);
        return layer;
    }

    // Creates a chain of the templates, bottom first, and returns its top; null
    // (with nothing left allocated) when an allocation failed.
    Layer* BuildChain(std::span<const Template* const> templates) {
        Layer* top = nullptr;
        for (const Template* layerTemplate : templates) {
            Layer* layer = CreateLayer(top, *layerTemplate);
            if (layer == nullptr) {
                FreeChain(top);
                return nullptr;
            }
            top = layer;
        }
        return top;
    }

    // Pushes a copy of the template on top of the working stack (building the
    // stack first if needed) and returns it; null when the allocation failed or
    // the stack is shut down.
    Layer* PushLayer(const Template& layerTemplate) {
        EnsureBuilt();
        std::lock_guard guard(changeLock_);
        Layer* below = Top();
        if (below == nullptr) return nullptr;
        Layer* layer = CreateLayer(below, layerTemplate);
        if (layer != nullptr) top_.store(layer, std::memory_order_release);
        return layer;
    }

    // Removes the top layer when it was copied from the template. No other
    // thread may be dispatching through it at the time.
    bool PopLayer(const Template& layerTemplate) {
        std::lock_guard guard(changeLock_);
        Layer* top = Top();
        if (top == nullptr || top == &start_ || top->identity != &layerTemplate) return false;
        top_.store(top->next, std::memory_order_release);
        std::free(top);
        return true;
    }

    Layer* FindLayer(const Template& layerTemplate) const { return Stack::FindLayer(Top(), layerTemplate); }

    // Sends the given shutdown request through a built stack, then frees every
    // layer. A stack that was never used is not built just to be shut down.
    bool Shutdown(Request& shutdownRequest) {
        std::call_once(built_, [] {});
        Layer* top = Top();
        const bool result = top != nullptr && Dispatch(shutdownRequest);
        FreeLayers();
        return result;
    }

    // Frees every layer from the top down and leaves the top null; from then
    // on every request yields false.
    void FreeLayers() {
        std::call_once(built_, [] {});
        std::lock_guard guard(changeLock_);
        Layer* top = top_.exchange(nullptr, std::memory_order_acq_rel);
        if (top != &start_) FreeChain(top);
    }

private:
    void EnsureBuilt() {
        std::call_once(built_, [this] { top_.store(build_(*this), std::memory_order_release); });
    }

    static bool Bootstrap(Layer& self, Request& request) {
        LayerStack& stack = *self.stack;
        stack.EnsureBuilt();
        Layer* top = stack.Top();
        if (top == &stack.start_) return false;  // never re-enter the start record
        return Stack::Dispatch(top, request);
    }

    Layer start_{};
    std::atomic<Layer*> top_;
    Builder build_;
    std::once_flag built_;
    std::mutex changeLock_;
};

}  // namespace Quillmar::Stack
