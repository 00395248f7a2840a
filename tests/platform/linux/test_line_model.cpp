// Short jobs through the line model in virtual time: the serial link's own
// send_msg and receive_ACK on LinuxSerialPorts, the simulated radio module
// at the far end checking every record. The bytes that arrive, the answers
// and the CTS changes are checked exactly, and the times the line stands
// idle, the same in every run.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/linux/line_restore.h"
#include "platform/sim/module/radio_module.h"
#include "tests/platform/linux/pty_pair.h"
#include "tests/support/line_bytes.h"
#include "tests/support/line_model.h"
#include "tests/support/model_rig.h"
#include "tests/support/spinning_sys.h"

namespace ls = platform::linux_serial;
using namespace linemodel;

namespace {

struct JobCase {
    const char* name;
    Adapter adapter;
    int speed;
    long long reaction_ns;
    bool spinning;  // the ports' calls through a SpinningSys
    int ports = 2;
    long long jitter_ns = 0;  // the module's reaction varies by up to this
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

class ImageJob : public ::testing::TestWithParam<JobCase> {};

// The bytes, the answers and the CTS changes are counted exactly, and no
// byte is written before the change it waits for.
TEST_P(ImageJob, EveryRecordArrivesWholeOnEveryPortPacedAndAnswered) {
    const JobCase& c = GetParam();
    LineModel model(Time::Virtual);
    SpinningSys spinning(model);
    PortOptions o;
    o.adapter = c.adapter;
    o.module_reaction_ns = c.reaction_ns;
    o.module_jitter_ns = c.jitter_ns;
    ModelRig rig(model, std::vector<PortOptions>(static_cast<size_t>(c.ports), o), stderr,
                 ls::WriteBehindUse::Never, c.spinning ? &spinning : nullptr);
    rig.start(c.speed);
    const int records = c.adapter == Adapter::NativeUart ? 6 : 2;
    std::vector<u8> sent = rig.send_image(records);
    EXPECT_EQ(0, run.IOError);
    for (int k = 0; k < c.ports; ++k) {
        SCOPED_TRACE(k);
        const PortStats& s = model.stats(k);
        EXPECT_EQ(sent, s.data);
        EXPECT_EQ(130 * records, s.bytes_received);
        EXPECT_EQ(records, s.records_ok);
        EXPECT_EQ(0, s.records_bad);
        EXPECT_EQ(records, s.answers);
        // A change after every odd byte: 65 per record of 130 bytes, each
        // one waited for.
        EXPECT_EQ(65 * records, s.cts_changes);
        EXPECT_EQ(s.cts_changes, static_cast<int>(s.cts_seen_ns.size()));
        EXPECT_EQ(0, s.pacing_violations);
        EXPECT_FALSE(rig.port(k).lost());
        if (c.jitter_ns > 0 && !s.idle_first_ns.empty()) {
            // The line waits at least the module's reaction before a pair:
            // on average at least about half the range, and in some pairs
            // most of it (a host that is late only waits longer).
            long long sum = 0, longest = 0;
            for (long long ns : s.idle_first_ns) {
                sum += ns;
                longest = std::max(longest, ns);
            }
            EXPECT_GT(sum / static_cast<long long>(s.idle_first_ns.size()), 2 * c.jitter_ns / 5);
            EXPECT_GT(longest, 3 * c.jitter_ns / 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ImageJob,
    ::testing::Values(JobCase{"native_115200", Adapter::NativeUart, kSpeed115200, 0, false},
                      JobCase{"native_230400", Adapter::NativeUart, kSpeed230400, 0, false},
                      JobCase{"native_slow_module", Adapter::NativeUart, kSpeed115200, 120000,
                              false},
                      JobCase{"native_spinning", Adapter::NativeUart, kSpeed230400, 0, true},
                      JobCase{"usb_high_speed", Adapter::UsbHighSpeed, kSpeed115200, 0, false},
                      JobCase{"usb_full_speed", Adapter::UsbFullSpeed, kSpeed115200, 30000,
                              false},
                      // A module whose reaction varies from 0 to 200 us: the
                      // waits must neither miss a late change nor write
                      // before an early one, on one port and on sixteen.
                      JobCase{"jittered_module_1_port", Adapter::NativeUart, kSpeed115200, 0,
                              false, 1, 200000},
                      JobCase{"jittered_module_16_ports", Adapter::NativeUart, kSpeed230400, 0,
                              false, 16, 200000}),
    [](const ::testing::TestParamInfo<JobCase>& i) { return std::string(i.param.name); });

// Virtual time: the same job gives the same times in every run, and the
// line never goes on before the module's reaction has let it.
TEST(ImageJob, InVirtualTimeEveryRunIsTheSameToTheNanosecond) {
    auto job = [] {
        LineModel model(Time::Virtual);
        PortOptions o;
        o.module_reaction_ns = 30000;
        o.module_jitter_ns = 50000;
        ModelRig rig(model, std::vector<PortOptions>(2, o), stderr);
        rig.start(kSpeed115200);
        rig.send_image(3);
        EXPECT_EQ(0, run.IOError);
        return model.stats(1);
    };
    PortStats a = job(), b = job();
    EXPECT_EQ(a.idle_first_ns, b.idle_first_ns);
    EXPECT_EQ(a.cts_seen_ns, b.cts_seen_ns);
    EXPECT_EQ(a.answer_seen_ns, b.answer_seen_ns);
    EXPECT_EQ(a.calls, b.calls);
    ASSERT_EQ(a.idle_first_ns.size(), 3u * 65);
    // The module has a byte half a bit (4.34 us) before the line is free.
    for (long long idle : a.idle_first_ns) EXPECT_GE(idle, 30000 - 4341);
}

// The check itself: a sender that does not wait for CTS writes every even
// byte before the change the odd byte caused.
TEST(ImageJob, ASenderThatDoesNotWaitForCtsViolatesThePacing) {
    LineModel model(Time::Virtual);
    ModelRig rig(model, {PortOptions()}, stderr);
    rig.start(kSpeed115200);
    CTS_Check(0);
    rig.send_image(2);
    EXPECT_EQ(2, model.stats(0).records_ok);
    EXPECT_EQ(2 * 65, model.stats(0).pacing_violations);
}

// The parameter phase: CTS changes once on entering it, then after every
// byte; the sender waits before every byte.
TEST(ParameterJob, MessagesPacedEveryByteAreAnswered) {
    LineModel model(Time::Virtual);
    ModelRig rig(model, {PortOptions()}, stderr);
    rig.start(kSpeed115200);
    model.enter_parameters(0);
    CTS_Check(1);
    std::vector<u8> all;
    for (size_t length : {0, 14, 58}) {  // messages of 9, 23 and 67 bytes
        std::vector<u8> data;
        for (size_t i = 0; i < length; ++i) data.push_back(static_cast<u8>(i * 7 + length));
        // Class 4: the module's EEPROM, at the offset of the data so far.
        std::vector<u8> m =
            testsupport::eeprom_message(static_cast<u16>(0x4000 | all.size()), data);
        all.insert(all.end(), data.begin(), data.end());
        send_msg(m.data(), static_cast<s16>(m.size()));
        receive_ACK(10);
    }
    u8 end = 0x1F;
    send_msg(&end, 1);
    EXPECT_EQ(0, run.IOError);
    EXPECT_TRUE(model.module(0).finished());
    EXPECT_EQ(all, std::vector<u8>(model.module(0).eeprom().begin(),
                                   model.module(0).eeprom().begin() + 72));
    const PortStats& s = model.stats(0);
    EXPECT_EQ(3, s.parameter_messages);
    EXPECT_EQ(0, s.records_bad);
    EXPECT_EQ(3, s.answers);
    EXPECT_EQ(9 + 23 + 67 + 1, s.bytes_received);
    EXPECT_EQ(1 + s.bytes_received, s.cts_changes);
    EXPECT_EQ(0, s.pacing_violations);
}

// The module checks what it gets: a data byte hit by noise on one line
// fails the record's check and is answered 0x16, which the link reports,
// failing that port only.
TEST(ImageJob, ABadRecordIsAnsweredAsSuchAndFailsOnlyItsPort) {
    LineModel model(Time::Virtual);
    ReportCapture report;
    PortOptions noisy;
    noisy.noise_at_byte = 40;
    ModelRig rig(model, {PortOptions(), noisy}, report.stream());
    rig.start(kSpeed115200);
    rig.send_image(1);
    EXPECT_EQ(2, run.IOError);
    EXPECT_EQ(1, model.stats(0).records_ok);
    EXPECT_EQ(1, model.stats(1).records_bad);
    EXPECT_EQ(1, model.stats(1).answers);
}

// The module behind the line is the simulator's, set up by its scenario:
// the fault it commits reaches the link as on a simulated line, and only
// its port fails.
struct ModuleFaultCase {
    const char* name;
    const char* scenario;
    bool silent;
    int records_ok;  // on the faulty port
    int answers;
    bool stopped;  // the module took no part in the rest
};

void PrintTo(const ModuleFaultCase& c, std::ostream* os) { *os << c.name; }

class ModuleFault : public ::testing::TestWithParam<ModuleFaultCase> {};

TEST_P(ModuleFault, FailsOnlyItsPortWhereTheScenarioSays) {
    const ModuleFaultCase& c = GetParam();
    LineModel model(Time::Virtual);
    ReportCapture report;
    PortOptions faulty;
    faulty.scenario = c.scenario;
    faulty.silent = c.silent;
    ModelRig rig(model, {PortOptions(), faulty}, report.stream());
    rig.start(kSpeed115200);
    std::vector<u8> sent = rig.send_image(3);
    EXPECT_EQ(2, run.IOError);
    EXPECT_EQ(sent, model.stats(0).data);
    EXPECT_EQ(3, model.stats(0).answers);
    EXPECT_EQ(c.records_ok, model.stats(1).records_ok);
    EXPECT_EQ(c.answers, model.stats(1).answers);
    EXPECT_EQ(c.stopped, model.module(1).stopped());
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ModuleFault,
    ::testing::Values(
        ModuleFaultCase{"answer_of_the_scenario", "fault binary 2 answer 19\n", false, 2, 2, true},
        // CTS no longer changes once the first record is in: the second
        // waits for a change in vain.
        ModuleFaultCase{"cts_stuck", "fault binary 1 cts-stuck\n", false, 1, 1, false},
        // It takes the first record but never answers it.
        ModuleFaultCase{"silent", "", true, 1, 0, true}),
    [](const ::testing::TestParamInfo<ModuleFaultCase>& i) { return std::string(i.param.name); });

struct TriggerCase {
    const char* name;
    bool writable;
    int during;   // the UART's trigger during the run
    bool advice;  // the one line saying how to set it
};

void PrintTo(const TriggerCase& c, std::ostream* os) { *os << c.name; }

class RxTriggerOfTheRun : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(RxTriggerOfTheRun, IsOneByteForTheRunAndPutBackAfter) {
    const TriggerCase& c = GetParam();
    LineModel model(Time::Virtual);
    ReportCapture report;
    PortOptions o;
    o.rx_trigger_writable = c.writable;
    {
        ModelRig rig(model, {o}, report.stream());
        EXPECT_EQ(c.during, model.rx_trigger(0));
        EXPECT_EQ(c.writable ? 1 : -1, rig.port(0).rx_trigger());
    }
    EXPECT_EQ(8, model.rx_trigger(0));
    std::string text = report.text();
    bool advised = text.find("echo 1 > /model/ttyS0/rx_trig_bytes") != std::string::npos;
    EXPECT_EQ(c.advice, advised) << text;
    EXPECT_EQ(text.find("serial 1"), text.rfind("serial 1"));
}

INSTANTIATE_TEST_SUITE_P(RxTrigger, RxTriggerOfTheRun,
                         ::testing::Values(TriggerCase{"root", true, 1, false},
                                           TriggerCase{"user", false, 8, true}),
                         [](const ::testing::TestParamInfo<TriggerCase>& p) {
                             return std::string(p.param.name);
                         });

// The exit path (and a fatal signal's) puts the trigger back too.
TEST(RxTrigger, IsPutBackByTheExitPath) {
    LineModel model(Time::Virtual);
    ModelRig rig(model, {PortOptions()}, stderr);
    ASSERT_EQ(1, model.rx_trigger(0));
    ls::restore_all_lines(false);
    EXPECT_EQ(8, model.rx_trigger(0));
}

// No receive trigger on a USB adapter: nothing to set, nothing to say.
TEST(RxTrigger, IsLeftAloneWhereTheDriverHasNone) {
    LineModel model(Time::Virtual);
    ReportCapture report;
    PortOptions usb;
    usb.adapter = Adapter::UsbFullSpeed;
    ModelRig rig(model, {usb}, report.stream());
    EXPECT_EQ(-1, rig.port(0).rx_trigger());
    EXPECT_EQ("", report.text());
}

}  // namespace
