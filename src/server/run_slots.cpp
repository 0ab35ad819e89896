// The slots of a server answering from many threads: the one part of the API that needs them.
#include <algorithm>
#include <semaphore>

#include "server/api.h"

namespace vmlab::server {

namespace {

class CountedSlots final : public RunSlots {
public:
    explicit CountedSlots(std::size_t count)
        : slots_(static_cast<std::ptrdiff_t>(std::max<std::size_t>(count, 1))) {}

    bool enter(std::chrono::milliseconds wait) override { return slots_.try_acquire_for(wait); }
    void leave() override { slots_.release(); }

private:
    std::counting_semaphore<> slots_;
};

}  // namespace

std::unique_ptr<RunSlots> counted_run_slots(std::size_t count) {
    return std::make_unique<CountedSlots>(count);
}

}  // namespace vmlab::server
