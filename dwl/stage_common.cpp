#include "dwl/stage_common.h"

#include <string>

#include "common/config/run_config.h"
#include "common/outcome/outcome.h"
#include "platform/platform.h"
#include "protocol/records.h"

s16 FrameRecord(u8* rec, u8 n) { return static_cast<s16>(protocol::frame_record(rec, n)); }

void DropAllPorts(const char* reason, const char* file) {
    std::string text = std::string(reason) + " " + file;
    platform::cprintf("%s\n", text.c_str());
    for (int k = 0; k < run_port_count(); ++k) FailModule(k, text.c_str());
}

bool TakeFile(const char* file, size_t keep, platform::FileSnapshot* out, JobFile role) {
    switch (platform::dos_snapshot(file, keep, out)) {
        case platform::SnapshotResult::Taken:
            NoteFileRead(role, out->length, out->sha256);
            return true;
        case platform::SnapshotResult::CannotOpen: DropAllPorts("Cannot open file", file); break;
        case platform::SnapshotResult::ReadError: DropAllPorts("Read error on file", file); break;
        case platform::SnapshotResult::Changed:
            DropAllPorts("Cannot read a stable copy of file", file);
            break;
        case platform::SnapshotResult::NoMemory:
            DropAllPorts("Not enough memory for file", file);
            break;
    }
    return false;
}

void ReportSent(const char* stage, long done, long total, u32 baud, u32 record_bytes) {
    // On the line, a record costs its count and check bytes and the answer too.
    u32 cost = static_cast<u32>(protocol::answered_record_bytes(static_cast<int>(record_bytes)));
    platform::report_progress({stage, static_cast<u32>(done < 0 ? 0 : done),
                               static_cast<u32>(total < 0 ? 0 : total), baud, record_bytes, cost,
                               platform::ProgressKind::Sending, modules_in_run()});
}

void ReportErasing() {
    platform::Progress p;
    p.stage = "Erasure";
    p.kind = platform::ProgressKind::Erasing;
    p.modules = modules_in_run();
    platform::report_progress(p);
}
