// The whole program on simulated modules, as dwl-sim runs it: the command
// line, the files of the job and the modules' scenario all come from the
// input, a text of this shape:
//
//   -BIN image.bin -PATH target -C 2        the arguments, one space apart
//   === COM.CNF                             then files, each after a line
//   100                                     "=== NAME" (NAME, or target/NAME)
//   108
//   === scenario                            the modules, as dwl-sim's
//   module 2                                --scenario file says
//   flash-type 2
//
// A file ends where the next "=== " line begins (the line end before that
// line is not part of it). An argument "" is the empty argument. Arguments that could name a file
// outside the run's folder (a "/", a "\" or "..") are not run. Files the
// input does not give are laid as a job usually has them: dwltgt.bin,
// target/dwltgt.bin, image.bin, ram.bin.
//
// Oracle, from the described behaviour of the run:
//  - a command line (or a set of ports) that is refused says so, and no
//    trace or "Exit.trc" is written;
//  - a run that starts either ends with "Exit.trc" holding the mask in hex,
//    the exit status equal to it, no bit beyond the ports of the run, and
//    "Exit Code: <mask>" in the trace; or it was aborted with Esc and wrote
//    no "Exit.trc";
//  - a module counted as served (its bit clear) did its whole job: it is
//    not stopped (but by an empty RAM program, which starts nothing), holds
//    one of the job's files whole as its loaded program, and unless it was
//    a RAM job it received the start record; when that asked for the
//    image, it received the image, the size/date, the end and the
//    checksum, its FLASH holds the image's first
//    min(length, LastAddress) bytes (one first record when LastAddress is
//    0) and its size/date text gives the image's length; when it asked for
//    parameters, it received the end-of-download byte;
//  - the run's record of each module (the report file's content) agrees:
//    failed exactly when its bit is set, with a reason; the image bytes and
//    parameters it counts are the ones the module holds; the image is
//    reported cut exactly when the bytes left out are not all 0xFF.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "fuzz/fuzz_support.h"
#include "platform/sim/module/module_rig.h"
#include "platform/sim/module/scenario.h"
#include "platform/sim/sim.h"
#include "protocol/records.h"
#include "uart/abort_key/pc_kbhdl.h"

namespace {

// 15 March 2002, a fixed calendar start: the start records' random bytes
// are the same on every run of an input.
constexpr s32 kEpoch = 1016201220;
// Longer than any byte takes on the line (8.3 ms at 1200 baud).
constexpr sim::Nanos kDrainTime = 100 * sim::kMillisecond;
constexpr size_t kFirstRecord = protocol::kImageRecordData;

std::string pattern(size_t n, unsigned seed) {
    std::string b(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return b;
}

struct Input {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;
    std::string scenario;
};

bool safe_name(const std::string& name) {
    std::string leaf = name.compare(0, 7, "target/") == 0 ? name.substr(7) : name;
    if (leaf.empty() || leaf == "." || leaf == ".." || name == "target") return false;
    for (char c : leaf)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    // The run's own files are the oracle's to read.
    return strcasecmp(leaf.c_str(), "dwl.trc") != 0 && strcasecmp(leaf.c_str(), "Exit.trc") != 0;
}

bool parse_input(const std::string& text, Input* in) {
    size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    for (size_t at = 0; at <= line.size();) {
        size_t space = line.find(' ', at);
        if (space == std::string::npos) space = line.size();
        std::string arg = line.substr(at, space - at);
        if (!arg.empty()) in->args.push_back(arg == "\"\"" ? "" : arg);
        at = space + 1;
    }
    for (const std::string& a : in->args)
        if (a.find('/') != std::string::npos || a.find('\\') != std::string::npos ||
            a.find("..") != std::string::npos || a.find('\0') != std::string::npos)
            return false;
    const std::string marker = "\n=== ";
    size_t at = end == std::string::npos ? text.size() : end;
    while (at < text.size()) {
        if (text.compare(at, marker.size(), marker) != 0) return false;
        size_t name_end = text.find('\n', at + marker.size());
        if (name_end == std::string::npos) name_end = text.size();
        std::string name = text.substr(at + marker.size(), name_end - at - marker.size());
        size_t next = name_end >= text.size() ? text.size() : text.find(marker, name_end);
        if (next == std::string::npos) next = text.size();
        // Empty when the next "===" line follows at once (next == name_end).
        std::string body = next > name_end ? text.substr(name_end + 1, next - name_end - 1) : "";
        if (name == "scenario")
            in->scenario = body;
        else if (safe_name(name))
            in->files[name] = body;
        else
            return false;
        at = next;
    }
    return true;
}

// The job's file as the run's configuration names it in the trace: its
// first "File : " line (parameter reports later may quote any text).
std::string job_file(const std::string& trace) {
    const std::string label = "\nFile : ";
    size_t at = trace.find(label);
    if (at == std::string::npos) return "";
    at += label.size();
    return trace.substr(at, trace.find('\n', at) - at);
}

void check_image(const modsim::RadioModule& m, int port, const std::string& image) {
    using modsim::Stage;
    FUZZ_CHECK(m.messages(Stage::SizeDate) == 1 && m.messages(Stage::End) == 1 &&
                   m.messages(Stage::Checksum) == 1,
               "port %d is served, but its module received %d size/date, %d end, %d checksum",
               port + 1, m.messages(Stage::SizeDate), m.messages(Stage::End),
               m.messages(Stage::Checksum));
    const u32 last = xfer.LastAddress;
    const size_t n = last == 0 ? std::min(image.size(), kFirstRecord)
                               : std::min(image.size(), static_cast<size_t>(last));
    FUZZ_CHECK(m.image_bytes() == n, "port %d is served with %u image bytes, not %zu", port + 1,
               m.image_bytes(), n);
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(m.flash().at(static_cast<u32>(i)) == static_cast<u8>(image[i]),
                   "port %d is served, but its FLASH differs from the image at %zu", port + 1, i);
    const std::string length = std::to_string(image.size()) + " ";
    FUZZ_CHECK(m.size_date_text().compare(0, length.size(), length) == 0,
               "port %d: size/date \"%s\" for an image of %zu bytes", port + 1,
               m.size_date_text().c_str(), image.size());
    // What the run reports of it: the bytes the module holds, and a cut
    // whenever the bytes left out are not erased filler.
    FUZZ_CHECK(outcome.Module[port].ImageBytes == n, "port %d: %u image bytes reported, %zu held",
               port + 1, outcome.Module[port].ImageBytes, n);
    const bool cut = image.find_first_not_of('\xFF', n) != std::string::npos;
    FUZZ_CHECK(outcome.ImageDone && outcome.ImageSent == n && outcome.ImageLength == image.size() &&
                   outcome.ImageCut == cut,
               "image of %zu bytes, %zu sent%s, reported as %u of %u%s", image.size(), n,
               cut ? " and data left" : "", outcome.ImageSent, outcome.ImageLength,
               outcome.ImageCut ? ", cut" : "");
}

void check_served(const modsim::RadioModule& m, int port,
                  const std::map<std::string, std::string>& files, bool ram_job,
                  const std::string& trace) {
    // An empty RAM program is all a RAM job asks for; the module has
    // nothing to start and stops there, which ends its job.
    FUZZ_CHECK(!m.stopped() || (ram_job && m.program().empty()),
               "port %d is served, but its module stopped", port + 1);
    std::string program(m.program().begin(), m.program().end());
    bool whole = false;
    for (const auto& f : files) whole = whole || f.second == program;
    FUZZ_CHECK(whole, "port %d is served, but its program (%zu bytes) is none of the job's files",
               port + 1, program.size());
    if (ram_job) return;
    FUZZ_CHECK(m.has_start_record(), "port %d is served, but its module has no start record",
               port + 1);
    const u8 flags = m.start_record().flags;
    if (flags & 1) {
        const std::string name = job_file(trace);
        auto image = files.find(platform::dos_resolve(name.c_str()));
        FUZZ_CHECK(image != files.end(), "the trace names the image \"%s\", not a job file",
                   name.c_str());
        check_image(m, port, image->second);
    }
    if (flags & 2) {
        FUZZ_CHECK(m.messages(modsim::Stage::EepromEnd) == 1,
                   "port %d is served, but its module received %d end-of-download bytes", port + 1,
                   m.messages(modsim::Stage::EepromEnd));
        FUZZ_CHECK(
            outcome.Module[port].Parameters == static_cast<u32>(m.messages(modsim::Stage::Eeprom)),
            "port %d: %u parameters reported, %d received", port + 1,
            outcome.Module[port].Parameters, m.messages(modsim::Stage::Eeprom));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    Input in;
    if (!parse_input(fuzz::as_text(data, size), &in)) return -1;
    modsim::Scenario scenario;
    std::string error;
    if (!modsim::parse_scenario(in.scenario, &scenario, &error)) return -1;

    fuzz::InScratch scratch;
    std::map<std::string, std::string> files = {{"dwltgt.bin", pattern(100, 1)},
                                                {"target/dwltgt.bin", pattern(90, 2)},
                                                {"image.bin", pattern(301, 3)},
                                                {"ram.bin", pattern(70, 4)}};
    for (const auto& f : in.files) files[f.first] = f.second;
    for (const auto& f : files) fuzz::lay(f.first, f.second);

    reset_all_state();
    sim::SimMachine machine;
    fuzz::ScreenRecord screen;
    machine.mirror_screen_to(&screen);
    machine.clock().set_epoch(kEpoch);
    machine.install();
    modsim::ModuleRig rig(machine, scenario);
    rig.set_logging(false);

    std::vector<char*> argv = {const_cast<char*>("dwl-sim")};
    for (std::string& a : in.args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The modules go on the ports the command line and "COM.CNF" name.
    bool attached = false;
    auto attach_modules = [&rig, &attached](const RunPorts& ports) {
        std::string why = rig.attach(ports.bases, ports.count);
        attached = why.empty();
        return why;
    };
    std::string refusal;
    const int status =
        dwl_main(static_cast<int>(argv.size() - 1), argv.data(), attach_modules, &refusal);
    machine.clock().advance(kDrainTime);  // the last bytes reach the modules
    const bool aborted = EscPressed != 0;
    const int ports = run.NumberCom;

    const std::string trace = fuzz::read("dwl.trc");
    const bool has_exit = fuzz::exists("Exit.trc");
    if (!attached) {
        FUZZ_CHECK(!has_exit && !fuzz::exists("dwl.trc") && status == 0,
                   "a run that did not start left a trace or \"Exit.trc\", or ended with %d",
                   status);
        FUZZ_CHECK(!refusal.empty() || !screen.written.empty(),
                   "a refused command line that says nothing");
        reset_all_state();
        return 0;
    }
    if (!has_exit) {
        FUZZ_CHECK(aborted && status == 0, "no \"Exit.trc\" after a run that was not aborted");
        reset_all_state();
        return 0;
    }
    const u16 mask = run.IOError;
    char hex[8];
    snprintf(hex, sizeof hex, "%x", mask);
    FUZZ_CHECK(fuzz::read("Exit.trc") == hex && status == mask,
               "\"Exit.trc\" holds \"%s\" and the status is %d, for the mask %x",
               fuzz::read("Exit.trc").c_str(), status, mask);
    FUZZ_CHECK((mask >> ports) == 0, "mask %x for a run of %d ports", mask, ports);
    FUZZ_CHECK(trace.find(std::string("Exit Code: ") + hex + "\n") != std::string::npos,
               "the trace has no \"Exit Code: %s\"", hex);

    for (int k = 0; k < ports; ++k) {
        const ModuleOutcome& o = outcome.Module[k];
        FUZZ_CHECK(o.Failed == ((mask >> k) & 1u), "port %d: the mask and the report disagree",
                   k + 1);
        FUZZ_CHECK(!o.Failed || !o.FailText.empty(), "port %d failed without a reason", k + 1);
    }
    const bool ram_job = screen.written.find("RAM binary Program Download") != std::string::npos;
    for (int k = 0; k < ports; ++k)
        if (!(mask & (1u << k))) check_served(*rig.module_on_port(k), k, files, ram_job, trace);
    reset_all_state();
    return 0;
}
