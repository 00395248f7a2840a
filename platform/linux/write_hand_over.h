// A real port's side of the write-behind threads (write_behind.h): the
// set that weighs the port's own write calls, and, once the set has handed
// the port a thread, the queue its THR writes go to. A queue that failed,
// or that has not gone down for kTransmitStallUs when drained, loses the
// device; a lost device's queue is dropped.
#pragma once
#include "platform/linux/serial_device.h"
#include "platform/types.h"

namespace platform {
namespace linux_serial {

class WriteBehind;
class WriteBehinds;

class WriteHandOver {
public:
    explicit WriteHandOver(SerialDevice& device) : device_(device) {}

    // THR writes go through `behind` from now on; it must outlive the port.
    void use(WriteBehind& behind);
    // The port writes for itself again, once what was queued is out.
    void stop();
    // The port's own write calls are weighed by `set`; it must outlive the port.
    void weigh_for(WriteBehinds& set) { weighed_by_ = &set; }

    bool active() const { return behind_ != nullptr; }
    bool weighing() const { return weighed_by_ != nullptr; }
    // Bytes queued (0 without a queue); a write of its that failed loses
    // the device here.
    int queued();
    // Queues a byte (see WriteBehind::push); false when the queue is full.
    bool push(u8 value, long long next_from_us, long long next_until_us);
    // Returns once what was queued is with the driver, or the device is lost.
    void drain();
    // Forgets what is queued (the device was lost).
    void drop();
    // The port wrote one byte itself at baud, the call taking ns; last, as
    // the set may then hand this port its thread.
    void direct_write_took(long long ns, u32 baud);
    // The port queued a byte at baud; last, as the set may then take the
    // ports back.
    void pushed(u32 baud);

private:
    SerialDevice& device_;
    WriteBehind* behind_ = nullptr;
    int id_ = -1;
    WriteBehind* had_ = nullptr;  // the thread of an earlier hand-over, and its queue
    int had_id_ = -1;
    WriteBehinds* weighed_by_ = nullptr;
};

}  // namespace linux_serial
}  // namespace platform
