/*
 * Answers a call once: copies of a Reply share a slot whose atomic flag lets one answer through,
 * and the last copy's end sends an error if none did.
 */
#include "page/invoke.hpp"

#include <atomic>

namespace shell {

struct Reply::Slot {
    Send send;
    std::atomic<bool> used{false};
    ~Slot() {
        if (!used.exchange(true) && send) send(fail("the app gave no answer"));
    }
};

Reply::Reply(Send send) : slot_(std::make_shared<Slot>()) { slot_->send = std::move(send); }

void Reply::operator()(Result<Json> answer) const {
    if (slot_->used.exchange(true)) return;
    slot_->send(std::move(answer));
}

}  // namespace shell
