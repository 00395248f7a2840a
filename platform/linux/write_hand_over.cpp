/*
 * Keeps one port's link to its write-behind queue and turns that queue's failures into a lost
 * device. Between use() and stop() bytes go through push(); outside that span there is no queue to
 * push to.
 */
#include "platform/linux/write_hand_over.h"

#include <cerrno>

#include "platform/linux/transmit_room.h"
#include "platform/linux/write_behind.h"

namespace platform {
namespace linux_serial {

void WriteHandOver::use(WriteBehind& behind) {
    behind_ = &behind;
    // A return to the same thread reuses the old queue, since add() takes a new slot each time and
    // a thread has only kWriterQueues.
    id_ = had_ == &behind ? had_id_ : behind.add(device_.fd());
}

void WriteHandOver::stop() {
    if (!behind_) return;
    drain();
    had_ = behind_;
    had_id_ = id_;
    behind_ = nullptr;
    id_ = -1;
}

int WriteHandOver::queued() {
    if (!behind_) return 0;
    // Asked first, because a failed queue counts as empty and its error would go unnoticed.
    if (int error = behind_->error(id_)) {
        device_.lose("cannot send", error);
        return 0;
    }
    return behind_->queued(id_);
}

bool WriteHandOver::push(u8 value, long long next_from_us, long long next_until_us) {
    return behind_->push(id_, value, next_from_us, next_until_us);
}

// What was written before reaches the driver first; a lost device's is dropped.
void WriteHandOver::drain() {
    if (!behind_) return;
    if (!device_.lost() && !behind_->drain(id_, kTransmitStallUs))
        device_.lose("does not take what is sent", ETIMEDOUT);
    // A failed queue also ends the drain with true; this call is what reports its error.
    queued();
}

void WriteHandOver::drop() {
    if (behind_) behind_->drop(id_);
}

void WriteHandOver::direct_write_took(long long ns, u32 baud) {
    weighed_by_->direct_write_took(ns, baud);
}

void WriteHandOver::pushed(u32 baud) {
    // Null when the set writes behind from the start and weighs nothing.
    if (weighed_by_) weighed_by_->pushed(baud);
}

}  // namespace linux_serial
}  // namespace platform
