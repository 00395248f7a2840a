#include "platform/sim/module/radio_module.h"

#include <cstdio>
#include <cstring>

#include "protocol/answers.h"
#include "protocol/conf_record.h"
#include "protocol/parameter_message.h"
#include "protocol/records.h"
#include "protocol/size_date.h"

namespace modsim {

using protocol::kAck;
using protocol::kBlockChecksumError;
using protocol::kGlobalChecksumError;
using protocol::kUnknownOrder;
using protocol::kWriteFailure;

namespace {

std::string hex2(u8 b) {
    char buf[8];
    snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

}  // namespace

RadioModule::RadioModule(sim::FarLine& line, const ModuleConfig& config)
    : line_(line), config_(config), flash_(config.chip_bytes()), eeprom_(kEepromBytes, 0xFF) {}

u32 RadioModule::checksum() const { return protocol::checksum_value(sum_); }

// A rate change is stored with its time and takes effect at the first call for that time or later.
// It is then final: a later call with an earlier time still gets the new rate.
u32 RadioModule::rate_at(sim::Nanos t) {
    if (next_rate_ && t >= next_rate_at_) {
        rate_ = next_rate_;
        next_rate_ = 0;
        next_rate_at_ = sim::kNever;
    }
    return rate_;
}

void RadioModule::on_byte(u8 byte, u32 baud, sim::Nanos at) {
    if (phase_ == Phase::Stopped || phase_ == Phase::Done) {
        if (ignored_++ == 0)
            log_.note("ignored from here on: " + hex2(byte) + " at " + std::to_string(baud));
        return;
    }
    // The left side is when the byte began, not when it arrived. A lost byte enters neither the
    // message nor the CTS count, so the two ends fall out of step as they would on a real line.
    if (at + sim::stop_bit_lead(baud) - sim::byte_time(baud) < deaf_until_) {
        log_.note("lost " + hex2(byte) + " at " + std::to_string(baud) + ": not ready");
        return;
    }
    u32 listen = rate_at(at);
    u8 heard = baud == listen ? byte : sim::garble(byte, baud, listen);
    // The first byte fixes the rate that is logged for the message, while one byte at a wrong rate
    // is enough to mark the whole message garbled.
    if (len_ == 0) {
        msg_baud_ = baud;
        msg_garbled_ = false;
    }
    if (baud != listen) msg_garbled_ = true;
    take(heard, at);
}

void RadioModule::take(u8 byte, sim::Nanos at) {
    msg_[len_++] = byte;
    if (pacing_ == Pacing::EveryTwo) {
        if (++paced_bytes_ % protocol::kPacedBytes == 1) toggle_cts(at);
    } else if (pacing_ == Pacing::EveryByte) {
        toggle_cts(at);
    }
    size_t want = wanted();
    if (want && len_ >= want) complete(at);
}

size_t RadioModule::wanted() const {
    switch (phase_) {
        case Phase::Format:
        case Phase::SpeedByte: return 1;
        case Phase::Conf:
        case Phase::Loading:
        case Phase::Image: return protocol::framed_length(msg_[0]);
        case Phase::StartRecord: return protocol::kStartRecordBytes;
        case Phase::Checksum: return protocol::kChecksumBytes;
        case Phase::Eeprom:
            // The end byte, or a wrong code.
            if (msg_[0] != protocol::kParameterMessageCode) return 1;
            return len_ < 2 ? 0 : protocol::parameter_message_length(msg_[1]);
        default: return 1;
    }
}

void RadioModule::complete(sim::Nanos at) {
    Phase phase = phase_;
    // The handler decides which stage a message belongs to (an image record may be Binary,
    // SizeDate or End), so the stage is found afterwards by comparing the counts. If Binary goes
    // from 4 to 5, the observer is told Binary, record 5.
    int before[kStageCount];
    memcpy(before, count_, sizeof before);
    switch (phase) {
        case Phase::Format: on_format(at); break;
        case Phase::Conf: on_conf(at); break;
        case Phase::Loading: on_loading(at); break;
        case Phase::SpeedByte: on_speed(at); break;
        case Phase::StartRecord: on_start(at); break;
        case Phase::Image: on_image(at); break;
        case Phase::Checksum: on_checksum(at); break;
        case Phase::Eeprom: on_eeprom(at); break;
        default: break;
    }
    // Cleared only after the handler, which still reads the message through msg_ and len_.
    len_ = 0;
    if (!observer_) return;
    // Only the messages received; the module's own outputs are not told.
    for (int s = 0; s < kStageCount; ++s) {
        Stage stage = static_cast<Stage>(s);
        if (!stage_info(stage).received) continue;
        if (count_[s] != before[s]) observer_(stage, count_[s], at);
    }
}

void RadioModule::begin(Stage stage) {
    // Records count from 1, and answer looks up scenario faults by this count, so begin has to
    // come before answer in every handler.
    int record = ++count_[static_cast<int>(stage)];
    log_.message(stage_name(stage), msg_baud_, msg_, len_);
    if (msg_garbled_)
        log_.note(std::string("garbled: sent at ") + std::to_string(msg_baud_) +
                  " baud, heard at " + std::to_string(rate_));
    if (config_.cts_stuck_after(stage, record) && !cts_stuck_) {
        cts_stuck_ = true;
        log_.note("scenario: CTS no longer changes");
    }
}

void RadioModule::stop(const std::string& why) {
    if (phase_ == Phase::Stopped) return;
    log_.note("stopped: " + why);
    phase_ = Phase::Stopped;
}

bool RadioModule::start_at(Stage stage, u8 speed_index, sim::Nanos at) {
    Phase phase = Phase::Stopped;
    switch (stage) {
        case Stage::Downloader: phase = Phase::Loading; break;
        case Stage::Speed: phase = Phase::SpeedByte; break;
        case Stage::Start: phase = Phase::StartRecord; break;
        case Stage::FlashType:
        case Stage::Erase:
        case Stage::Binary: phase = Phase::Image; break;
        case Stage::Eeprom: phase = Phase::Eeprom; break;
        default: return false;
    }
    if (speed_index > kLastSpeedIndex) return false;
    log_.note(std::string("started at ") + stage_name(stage) + ": the stages before taken as done");
    conf_speed_ = speed_index;
    working_rate_ = kLineSpeeds[speed_index].baud;
    rate_ = stage == Stage::Speed ? kLineSpeeds[kSpeedByteIndex].baud : working_rate_;
    next_rate_ = 0;
    next_rate_at_ = sim::kNever;
    deaf_until_ = at;
    tx_free_ = at;
    len_ = 0;
    pacing_ = stage == Stage::Downloader || stage == Stage::Speed ? Pacing::Off : Pacing::EveryTwo;
    paced_bytes_ = 0;
    cts_stuck_ = stage != Stage::Start && config_.cts_stuck_after(Stage::Start, 1);
    phase_ = phase;
    // CTS as the stage that raised it left it (a NoCts fault there: never).
    Stage raised_by = stage == Stage::Speed                              ? Stage::DownloaderEnd
                      : stage == Stage::Erase || stage == Stage::Binary ? Stage::Erase
                                                                         : Stage::Speed;
    if (stage == Stage::Downloader) {
        cts_ = true;
        line_.set_cts(true, at);
    } else if (stage != Stage::Eeprom && !raise_cts(raised_by, at)) {
        return true;
    }
    if (stage == Stage::FlashType) {
        start_erasure(at);
    } else if (stage == Stage::Erase) {
        flash_.erase();
        sim::Nanos answer_at = at + config_.erase_time;
        deaf_until_ = answer_at + config_.answer_delay[static_cast<int>(Stage::Erase)];
        answer(Stage::Erase, kAck, answer_at);
    } else if (stage == Stage::Eeprom) {
        enter_parameters(at);
    }
    return true;
}

// ---- the module's own line outputs ----

sim::Nanos RadioModule::send(u8 byte, sim::Nanos earliest) {
    // The transmitter sends one byte at a time: a byte asked for while another is still going out
    // starts when that one ends. The rate is the one in force at the start, and the returned end
    // is what callers hang a rate change on.
    sim::Nanos start = earliest > tx_free_ ? earliest : tx_free_;
    u32 rate = rate_at(start);
    sim::Nanos end = start + sim::byte_time(rate);
    line_.send(byte, rate, end);
    tx_free_ = end;
    return end;
}

bool RadioModule::answer(Stage stage, u8 own, sim::Nanos at, sim::Nanos* end) {
    int record = count_[static_cast<int>(stage)];
    if (!stage_info(stage).received) record = 1;  // the module's own: one each
    u8 byte = own;
    // A scenario fault changes what goes out on the line, not the module's own verdict, so both
    // must be kAck to go on. An own 0x16 replaced by 0x06 still stops the module, and so does an
    // own 0x06 replaced by 0x19. *end is left unset when nothing is sent.
    if (const Fault* f = config_.answer_fault(stage, record)) {
        if (f->kind == FaultKind::Silent) {
            stop(std::string("scenario: no answer at ") + stage_name(stage));
            return false;
        }
        byte = f->answer;
        log_.note(std::string("scenario: answer ") + hex2(byte) + " at " + stage_name(stage));
    }
    sim::Nanos done = send(byte, at + config_.answer_delay[static_cast<int>(stage)]);
    if (end) *end = done;
    log_.answer(rate_, byte);
    if (own != kAck) {
        stop(std::string("answered ") + hex2(own) + " to " + stage_name(stage));
        return false;
    }
    if (byte != kAck) {
        stop(std::string("answered ") + hex2(byte) + " to " + stage_name(stage));
        return false;
    }
    return true;
}

bool RadioModule::raise_cts(Stage stage, sim::Nanos at) {
    if (config_.no_cts(stage)) {
        stop(std::string("scenario: CTS never raised after ") + stage_name(stage));
        return false;
    }
    cts_ = true;
    line_.set_cts(true, at);
    return true;
}

void RadioModule::toggle_cts(sim::Nanos at) {
    if (cts_stuck_) return;
    cts_ = !cts_;
    line_.set_cts(cts_, at);
}

// ---- boot code ----

void RadioModule::on_format(sim::Nanos) {
    begin(Stage::Format);
    phase_ = Phase::Conf;
}

void RadioModule::on_conf(sim::Nanos at) {
    begin(Stage::Conf);
    u8 own = kAck;
    switch (protocol::read_conf_record(msg_, len_)) {
        case protocol::ConfRecordForm::Taken: break;
        case protocol::ConfRecordForm::BadCheck: own = kBlockChecksumError; break;
        case protocol::ConfRecordForm::Unknown: own = kUnknownOrder; break;
    }
    sim::Nanos end = 0;
    if (!answer(Stage::Conf, own, at, &end)) return;
    conf_speed_ = msg_[protocol::kConfSpeedAt];
    working_rate_ = kLineSpeeds[conf_speed_].baud;
    next_rate_ = working_rate_;
    next_rate_at_ = end;
    phase_ = Phase::Loading;
}

void RadioModule::on_loading(sim::Nanos at) {
    if (msg_[0] == 0) {
        begin(Stage::DownloaderEnd);
        if (msg_[1] != 0) {
            send(kBlockChecksumError, at);
            log_.answer(rate_, kBlockChecksumError);
            stop("bad end record of the downloader");
            return;
        }
        if (program_.empty()) {
            stop("no program loaded: nothing to start");
            return;
        }
        log_.note("program of " + std::to_string(program_.size()) + " bytes started");
        // The downloader listens for the speed byte once it has raised CTS.
        rate_ = kLineSpeeds[kSpeedByteIndex].baud;
        next_rate_ = 0;
        sim::Nanos ready = at + config_.cts_delay[static_cast<int>(Stage::DownloaderEnd)];
        deaf_until_ = ready;
        raise_cts(Stage::DownloaderEnd, ready);
        phase_ = Phase::SpeedByte;
        return;
    }
    begin(Stage::Downloader);
    u8 own = kAck;
    if (!protocol::frame_ok(msg_, len_))
        own = kBlockChecksumError;
    else if (msg_[0] > protocol::kDownloaderRecordData)
        own = kUnknownOrder;
    if (own == kAck) program_.insert(program_.end(), msg_ + 1, msg_ + 1 + msg_[0]);
    answer(Stage::Downloader, own, at);
}

// ---- downloader ----

void RadioModule::on_speed(sim::Nanos at) {
    begin(Stage::Speed);
    // Equality with conf_speed_, whose range on_conf has checked, also keeps the table index below
    // in range.
    u8 own = msg_[0] == conf_speed_ ? kAck : kUnknownOrder;
    cts_ = false;
    line_.set_cts(false, at);  // down while it changes speed
    sim::Nanos end = 0;
    if (!answer(Stage::Speed, own, at, &end)) return;
    working_rate_ = kLineSpeeds[msg_[0]].baud;
    next_rate_ = working_rate_;
    next_rate_at_ = end;
    sim::Nanos ready = end + config_.cts_delay[static_cast<int>(Stage::Speed)];
    deaf_until_ = ready;
    raise_cts(Stage::Speed, ready);
    pacing_ = Pacing::EveryTwo;
    paced_bytes_ = 0;
    phase_ = Phase::StartRecord;
}

void RadioModule::on_start(sim::Nanos at) {
    begin(Stage::Start);
    if (const protocol::StartFixedByte* f = protocol::read_start_record(msg_, &start_)) {
        stop("start record: byte " + std::to_string(f->offset) + " is " + hex2(msg_[f->offset]) +
             ", not " + hex2(f->value));
        return;
    }
    has_start_ = true;
    char buf[160];
    snprintf(buf, sizeof buf,
             "start: locate 0x%lX, erase %02X, GPIO 0x%04X, reset %u, custom %u, flags %02X",
             static_cast<unsigned long>(start_.locate), start_.erase, start_.gpio, start_.reset,
             start_.custom, start_.flags);
    log_.note(buf);
    if (start_.flags & protocol::kStartImage)
        start_erasure(at);
    else if (start_.flags & protocol::kStartParameters)
        enter_parameters(at);
    else
        phase_ = Phase::Done;
}

void RadioModule::start_erasure(sim::Nanos at) {
    // CTS goes down while the downloader identifies its chip and comes up
    // when it is ready to erase; the answer follows the erasure.
    cts_ = false;
    line_.set_cts(false, at);
    count_[static_cast<int>(Stage::FlashType)]++;
    u8 type = config_.flash_type;
    // The fault is applied here and not through answer, which would stop the module on any byte
    // other than kAck.
    if (const Fault* f = config_.answer_fault(Stage::FlashType, 1)) {
        if (f->kind == FaultKind::Silent) {
            stop("scenario: no FLASH type byte");
            return;
        }
        type = f->answer;
        log_.note("scenario: FLASH type " + hex2(type));
    }
    sim::Nanos sent = send(type, at + config_.answer_delay[static_cast<int>(Stage::FlashType)]);
    log_.message(stage_name(Stage::FlashType), rate_, &type, 1);
    sim::Nanos ready = sent + config_.cts_delay[static_cast<int>(Stage::Erase)];
    if (!raise_cts(Stage::Erase, ready)) return;
    flash_.erase();
    count_[static_cast<int>(Stage::Erase)]++;
    sim::Nanos erased = sent + config_.erase_time;
    // The FLASH is cleared at once and only the times model the wait. With the type byte sent at
    // 10 ms, a CTS delay of 5 ms and an erase time of 3000 ms, CTS rises at 15 and the answer is
    // due at 3010 plus its delay; bytes begun before that are lost.
    sim::Nanos answer_at = erased > ready ? erased : ready;
    deaf_until_ = answer_at + config_.answer_delay[static_cast<int>(Stage::Erase)];
    log_.note("erased");
    if (!answer(Stage::Erase, kAck, answer_at)) return;
    phase_ = Phase::Image;
}

void RadioModule::enter_parameters(sim::Nanos at) {
    // The sender restarts its count at 1 and waits before every byte: one
    // change now lets the first byte go.
    pacing_ = Pacing::EveryByte;
    toggle_cts(at);
    phase_ = Phase::Eeprom;
}

// ---- flash job ----

void RadioModule::on_image(sim::Nanos at) {
    size_t n = msg_[0];
    const u8* data = msg_ + 1;
    if (n == 0) {
        begin(Stage::End);
        u8 own = kAck;
        if (msg_[1] != 0)
            own = kBlockChecksumError;
        else if (!size_date_seen_)
            own = kUnknownOrder;  // the size/date record is missing
        if (!answer(Stage::End, own, at)) return;
        phase_ = Phase::Checksum;
        return;
    }
    // The size/date record is told from image data by its form: the fill
    // that aligns its text on 4 bytes of the stream, then the text.
    bool size_date = !size_date_seen_ && protocol::is_size_date_record(data, n, stream_pos_);
    Stage stage = size_date ? Stage::SizeDate : Stage::Binary;
    begin(stage);
    u8 own = kAck;
    if (!protocol::frame_ok(msg_, len_)) {
        own = kBlockChecksumError;
    } else if (size_date_seen_ || n > protocol::kImageRecordData) {
        own = kUnknownOrder;  // nothing may follow the size/date but the end
    } else if (size_date) {
        size_date_seen_ = true;
        size_t fill = n - protocol::kSizeDateTextBytes;
        size_date_.assign(reinterpret_cast<const char*>(data + fill),
                          protocol::kSizeDateTextBytes - 1);
        for (size_t i = 0; i < n; ++i)
            protocol::fold_checksum(sum_, stream_pos_ + static_cast<u32>(i), data[i]);
    } else if (FlashChip::Write w = flash_.write(stream_pos_, data, n);
               w != FlashChip::Write::Done) {
        // The chip cannot hold it: beyond its end, or (the simulation's own
        // limit) no memory for its sector. Either way the module says so.
        own = kWriteFailure;
        if (w == FlashChip::Write::BeyondChip)
            log_.note("write beyond the chip: " + std::to_string(stream_pos_) + " + " +
                      std::to_string(n) + " > " + std::to_string(flash_.size()));
        else
            log_.note("write failure: no memory for the FLASH at " + std::to_string(stream_pos_));
    } else {
        for (size_t i = 0; i < n; ++i)
            protocol::fold_checksum(sum_, stream_pos_ + static_cast<u32>(i), data[i]);
        stream_pos_ += static_cast<u32>(n);
    }
    answer(stage, own, at);
}

void RadioModule::on_checksum(sim::Nanos at) {
    begin(Stage::Checksum);
    u8 own = kAck;
    if (start_.flags & protocol::kStartCheckChecksum) {
        if (memcmp(msg_, sum_, protocol::kChecksumBytes) != 0) {
            own = kGlobalChecksumError;
            char buf[80];
            snprintf(buf, sizeof buf, "checksum %02X%02X%02X%02X, its own %08lX", msg_[0], msg_[1],
                     msg_[2], msg_[3], static_cast<unsigned long>(checksum()));
            log_.note(buf);
        }
    } else {
        log_.note("checksum not checked (start flags)");
    }
    sim::Nanos end = 0;
    if (!answer(Stage::Checksum, own, at, &end)) return;
    if (start_.flags & protocol::kStartParameters)
        enter_parameters(end);
    else
        phase_ = Phase::Done;
}

// ---- parameters ----

void RadioModule::on_eeprom(sim::Nanos at) {
    if (msg_[0] == protocol::kEndOfDownload && len_ == 1) {
        begin(Stage::EepromEnd);
        phase_ = Phase::Done;
        return;
    }
    begin(Stage::Eeprom);
    u8 own = kAck;
    constexpr size_t kHead = protocol::kParameterHeaderAt;
    constexpr size_t kExtra = protocol::kParameterLengthExtra;
    size_t length_byte = len_ >= 2 ? msg_[1] : 0;
    u8 x = 0;
    for (size_t i = 0; i + 1 < len_; ++i) x ^= msg_[i];
    u16 offset = len_ >= kHead + 2 ? static_cast<u16>(msg_[kHead] | msg_[kHead + 1] << 8) : u16{0};
    size_t length =
        len_ >= kHead + 4 ? static_cast<size_t>(msg_[kHead + 2] | msg_[kHead + 3] << 8) : 0;
    if (msg_[0] != protocol::kParameterMessageCode || length_byte < kExtra ||
        length + kExtra != length_byte || x != msg_[len_ - 1]) {
        own = kBlockChecksumError;
    } else {
        int cls = protocol::request_class(offset);
        size_t where = protocol::request_offset(offset);
        if (cls == protocol::kEepromWriteClass) {
            if (where + length > kEepromBytes) {
                own = kWriteFailure;
                log_.note("EEPROM write beyond its end: " + std::to_string(where) + " + " +
                          std::to_string(length));
            } else {
                memcpy(eeprom_.data() + where, msg_ + protocol::kParameterDataAt, length);
            }
        } else if (cls != 1 && cls != 2) {
            own = kUnknownOrder;
        }
    }
    answer(Stage::Eeprom, own, at);
}

}  // namespace modsim
