// A radio module at the far end of one simulated serial line: its boot
// code, then the downloader the host loads into it, playing the module's
// side of the download strictly, so that a fault of the host shows up as a
// module that fails.
//
//  boot code, 2400 baud  the memory format byte, then the configuration
//                        record (check byte, fixed bytes, speed index
//                        verified); the working speed comes from it
//  loading, working rate downloader records of up to 32 data bytes, each
//                        answered, then the end record; the program starts
//  downloader            CTS up, the speed byte at 1200 baud (it must name
//                        the configuration's speed), CTS up again at the
//                        working speed, the 180-byte start record
//  flash job             the FLASH type byte, CTS up, the answer when
//                        erased, image records written into the FLASH, the
//                        size/date record, the end record, the 4 global
//                        checksum bytes compared with its own
//  parameters            EEPROM parameter messages, each answered, class 4
//                        data written into the 4 KiB EEPROM, then 0x1F
//
// CTS pacing: from the start record on, CTS changes after every odd-
// numbered byte received (the sender waits before every second byte); in
// the parameter phase it changes once on entering it and after every byte.
//
// A byte heard at another rate than the module listens at is garbled
// (sim::garble). A byte that arrives while the module is not ready (its
// CTS not yet raised for the stage, or during the erasure) is lost. Every
// answer other than 0x06 stops the module: it takes no part in the rest of
// the run. Answers are scheduled from the time of the message's last stop
// bit, plus the configured delay, plus the answer's own 10 bit times.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/module/flash_chip.h"
#include "platform/sim/module/module_config.h"
#include "platform/sim/module/module_log.h"
#include "platform/sim/sim.h"
#include "protocol/line_speeds.h"
#include "protocol/records.h"
#include "protocol/start_record.h"

namespace modsim {

constexpr size_t kEepromBytes = 4096;

// The start record's fields, as the downloader decodes them.
using protocol::StartRecord;

class RadioModule : public sim::FarEnd {
public:
    // Called after each message the module has received whole.
    using Observer = std::function<void(Stage stage, int record, sim::Nanos at)>;

    RadioModule(sim::FarLine& line, const ModuleConfig& config);
    void on_byte(u8 byte, u32 baud, sim::Nanos at) override;
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    ModuleLog& log() { return log_; }
    const ModuleLog& log() const { return log_; }
    const FlashChip& flash() const { return flash_; }
    const std::vector<u8>& eeprom() const { return eeprom_; }
    const std::vector<u8>& program() const { return program_; }  // as loaded
    bool has_start_record() const { return has_start_; }
    const StartRecord& start_record() const { return start_; }
    const std::string& size_date_text() const { return size_date_; }
    u32 image_bytes() const { return stream_pos_; }  // image data received
    u32 checksum() const;                            // its own global checksum of the data stream
    bool stopped() const { return phase_ == Phase::Stopped; }
    bool finished() const { return phase_ == Phase::Done; }
    // How many messages of a stage it has received.
    int messages(Stage s) const { return count_[static_cast<int>(s)]; }
    // The bytes of a message not complete yet.
    std::vector<u8> partial() const { return std::vector<u8>(msg_, msg_ + len_); }
    // The rate the module listens at, at time t (a change it has planned
    // included), and when that rate next changes (sim::kNever: none
    // planned). A real line follows them (dwl-module).
    u32 listening_rate(sim::Nanos t) const {
        return next_rate_ && t >= next_rate_at_ ? next_rate_ : rate_;
    }
    sim::Nanos next_rate_change() const { return next_rate_ ? next_rate_at_ : sim::kNever; }

    // For a test or a line model that drives one part of the download: the
    // module from `at` on as though every message before `stage` had come
    // and been answered well, with speed_index the configuration record's
    // speed. Downloader (the boot code loading, at the working rate), Speed
    // (the downloader started, listening at 1200), Start (at the working
    // rate, pacing on), FlashType (the start record of a flash job taken:
    // the FLASH type byte, then the erasure), Erase (the FLASH type byte
    // sent, the erasure under way, its answer the erase time after `at`),
    // Binary (the image records, the erasure answered), Eeprom (the
    // parameter messages: CTS changes once at `at`, from the level it had).
    // CTS is up at the others, as the stage before raised it (a NoCts fault
    // there stops the module with CTS down), and a CtsStuck fault on the
    // start record holds from `at`. Any other stage is refused (false).
    bool start_at(Stage stage, u8 speed_index, sim::Nanos at);

private:
    enum class Phase {
        Format,
        Conf,
        Loading,
        SpeedByte,
        StartRecord,
        Image,
        Checksum,
        Eeprom,
        Done,
        Stopped
    };
    enum class Pacing { Off, EveryTwo, EveryByte };

    u32 rate_at(sim::Nanos t);
    void take(u8 byte, sim::Nanos at);
    size_t wanted() const;  // bytes of the message in hand; 0 while unknown
    void complete(sim::Nanos at);
    void begin(Stage stage);  // counts and logs the message in hand
    void stop(const std::string& why);

    void on_format(sim::Nanos at);
    void on_conf(sim::Nanos at);
    void on_loading(sim::Nanos at);
    void on_speed(sim::Nanos at);
    void on_start(sim::Nanos at);
    void on_image(sim::Nanos at);
    void on_checksum(sim::Nanos at);
    void on_eeprom(sim::Nanos at);
    void start_erasure(sim::Nanos at);
    void enter_parameters(sim::Nanos at);

    // Sends the module's answer to the message of `stage` no earlier than
    // `at` (plus the stage's delay), with any scenario fault applied. False
    // when the module stops there. *end is when the answer has arrived.
    bool answer(Stage stage, u8 own, sim::Nanos at, sim::Nanos* end = nullptr);
    sim::Nanos send(u8 byte, sim::Nanos earliest);
    bool raise_cts(Stage stage, sim::Nanos at);  // false: the module stops
    void toggle_cts(sim::Nanos at);

    sim::FarLine& line_;
    ModuleConfig config_;
    ModuleLog log_;
    FlashChip flash_;
    std::vector<u8> eeprom_;
    std::vector<u8> program_;
    Observer observer_;

    Phase phase_ = Phase::Format;
    u32 rate_ = kLineSpeeds[kBootSpeedIndex].baud;
    u32 next_rate_ = 0;  // the rate from next_rate_at_ on (0: no change due)
    sim::Nanos next_rate_at_ = sim::kNever;
    sim::Nanos deaf_until_ = 0;  // bytes that begin before this are lost
    sim::Nanos tx_free_ = 0;     // the module's transmitter is free from then
    bool cts_ = false;           // the level last asked of the line
    Pacing pacing_ = Pacing::Off;
    unsigned long long paced_bytes_ = 0;  // bytes counted from the start record
    bool cts_stuck_ = false;

    u8 msg_[260] = {};  // the message in hand
    size_t len_ = 0;
    u32 msg_baud_ = 0;  // the rate its bytes were sent at
    bool msg_garbled_ = false;
    int count_[kStageCount] = {};
    unsigned long long ignored_ = 0;  // bytes after the module stopped or finished

    u8 conf_speed_ = 0;     // speed index of the configuration record
    u32 working_rate_ = 0;  // from the configuration record, then the speed byte
    bool has_start_ = false;
    StartRecord start_;
    u32 stream_pos_ = 0;  // image bytes received (the data stream's position)
    // The global checksum, by position modulo 4.
    u8 sum_[protocol::kChecksumBytes] = {};
    bool size_date_seen_ = false;
    std::string size_date_;
};

}  // namespace modsim
