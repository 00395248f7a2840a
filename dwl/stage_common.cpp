#include "dwl/stage_common.h"

#include <string>

#include "common/config/run_config.h"
#include "common/outcome/outcome.h"
#include "platform/platform.h"

s16 FrameRecord(u8* rec, u8 n) {
    u8 check = n;
    for (int i = 1; i <= n; ++i) check ^= rec[i];
    rec[0] = n;
    rec[1 + n] = check;
    return static_cast<s16>(n + 2);
}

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
    platform::report_progress(
        {stage, static_cast<u32>(done < 0 ? 0 : done), static_cast<u32>(total < 0 ? 0 : total),
         baud, record_bytes, record_bytes + 3, platform::ProgressKind::Sending, modules_in_run()});
}

void ReportErasing() {
    platform::Progress p;
    p.stage = "Erasure";
    p.kind = platform::ProgressKind::Erasing;
    p.modules = modules_in_run();
    platform::report_progress(p);
}
