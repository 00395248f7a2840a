// The first phase of main: the options, "COM.CNF", the help text and the
// tests that the job's files exist. A refusal prints one message and ends
// the program with exit status 0 before any port is touched.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config/number_scan.h"
#include "common/config/port_file.h"
#include "dwl/option_table.h"
#include "dwl/pc_dwl.h"
#include "platform/platform.h"
#include "protocol/line_speeds.h"

#ifndef DWL_VERSION
#define DWL_VERSION "unknown"
#endif

using platform::cprintf;

namespace {

const char kParameterDefault1[] = "W.EEP";
const char kParameterDefault2[] = "W.E2P";

bool file_opens(const char* name) {
    DosFile* f = platform::dos_fopen(name, "r");
    if (!f) return false;
    platform::dos_fclose(f);
    return true;
}

// Whether a file the run will read is there. An image must be a regular
// file: it can be of any size and has a date for its size/date record,
// while a stream is held in memory only up to 1 MiB. A parameter
// file may also be a stream (a pipe, a FIFO), which the run reads whole; it
// is not opened here, as its bytes can be read only once. A device is never
// a job's file: reading /dev/zero would not end.
enum class JobFile { Found, Missing, NotRegular };
JobFile job_file(const char* name, bool stream_allowed) {
    switch (platform::dos_file_kind(name)) {
        case platform::DosFileKind::Regular:
            return file_opens(name) ? JobFile::Found : JobFile::Missing;
        case platform::DosFileKind::Stream:
            return stream_allowed ? JobFile::Found : JobFile::NotRegular;
        case platform::DosFileKind::Device: return JobFile::NotRegular;
        case platform::DosFileKind::Folder:  // no file under DOS
        case platform::DosFileKind::Missing: break;
    }
    return JobFile::Missing;
}

// Copies text into a buffer of `size` bytes; false (buffer untouched) when
// it does not fit.
bool copy_fitting(char* dst, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) return false;
    memcpy(dst, text, n + 1);
    return true;
}

// A decimal number with an optional sign at the start of text; false,
// value untouched, when there is none.
bool scan_decimal(const char* text, long* value) {
    const char* p = skip_space(text);
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (!isdigit(static_cast<unsigned char>(*digits))) return false;
    *value = strtol(p, nullptr, 10);
    return true;
}

// One pass over the arguments. Each option handler returns true to go on,
// false when the program ends here: a refusal (its message printed) or the
// help text of "-?".
class Pass {
public:
    Pass(int argc, char** argv, MainLocals& m) : argc_(argc), argv_(argv), m_(m) {}

    CmdLine read_all();

    static const DwlOptionRow* find_option(const char* word);

private:
    // The argument after the current one, consumed; nullptr when there is
    // none (nothing consumed).
    const char* take_value() {
        if (Ind_Cmd_Line + 1 >= argc_) return nullptr;
        return argv_[++Ind_Cmd_Line];
    }
    const char* peek_value() const {
        return Ind_Cmd_Line + 1 < argc_ ? argv_[Ind_Cmd_Line + 1] : nullptr;
    }

    bool dispatch(const char* word);
    bool apply(DwlOption option);
    bool option_speed();
    bool option_binary();
    bool option_path();
    bool option_parameter();
    bool option_count();
    bool read_port_file();
    bool option_ram();
    bool option_memory();
    bool option_locate();
    bool option_gpio();
    bool option_lock();
    bool option_custom();
    bool option_reset();
    bool option_erase_all();
    bool option_erase_obj();
    bool option_init_lock();
    bool option_no_checksum();
    bool option_help();
    bool option_version();
    CmdLine final_tests();

    // Refuses (missing_format or the not-regular message, with the name)
    // unless the file is there as job_file says.
    bool job_file_there(const char* name, bool stream_allowed, const char* missing_format) {
        switch (job_file(name, stream_allowed)) {
            case JobFile::Found: return true;
            case JobFile::NotRegular:
                return refuse("Download aborted : not a regular file %s\n", name);
            case JobFile::Missing: break;
        }
        return refuse(missing_format, name);
    }
    bool refuse(const char* message) {
        cprintf("%s", message);
        return false;
    }
    bool refuse(const char* format, const char* text) {
        cprintf(format, text);
        return false;
    }

    int argc_;
    char** argv_;
    MainLocals& m_;
    // An int, not the s8 of the locals: a Linux command line may hold more
    // than 127 arguments, which an 8-bit index would wrap into argv[-128].
    int Ind_Cmd_Line = 1;
};

CmdLine Pass::read_all() {
    while (Ind_Cmd_Line < argc_) {
        if (!dispatch(argv_[Ind_Cmd_Line])) return CmdLine::End;
        ++Ind_Cmd_Line;
    }
    if (Ind_Cmd_Line <= SCHAR_MAX) m_.Ind_Cmd_Line = static_cast<s8>(Ind_Cmd_Line);
    return final_tests();
}

const DwlOptionRow* Pass::find_option(const char* word) {
    for (const DwlOptionRow& o : kDwlOptions)
        if (!strcmp(word, o.word)) return &o;
    return nullptr;
}

bool Pass::dispatch(const char* word) {
    if (const DwlOptionRow* o = find_option(word)) return apply(o->id);
    man();
    return refuse("Download aborted : unknown argument %s\n", word);
}

// The handler of each row of the table.
bool Pass::apply(DwlOption option) {
    switch (option) {
        case DwlOption::Speed: return option_speed();
        case DwlOption::Binary: return option_binary();
        case DwlOption::Path: return option_path();
        case DwlOption::Parameter: return option_parameter();
        case DwlOption::Count: return option_count();
        case DwlOption::Ram: return option_ram();
        case DwlOption::NoChecksum: return option_no_checksum();
        case DwlOption::Memory: return option_memory();
        case DwlOption::Locate: return option_locate();
        case DwlOption::Gpio: return option_gpio();
        case DwlOption::Reset: return option_reset();
        case DwlOption::EraseAll: return option_erase_all();
        case DwlOption::EraseObj: return option_erase_obj();
        case DwlOption::Custom: return option_custom();
        case DwlOption::InitLock: return option_init_lock();
        case DwlOption::Lock: return option_lock();
        case DwlOption::Help: return option_help();
        case DwlOption::Version: return option_version();
    }
    return true;
}

bool Pass::option_reset() {
    run.Reset = 1;
    return true;
}

bool Pass::option_erase_all() {
    run.EraseAll = 1;
    return true;
}

bool Pass::option_erase_obj() {
    run.EraseObj = 2;
    return true;
}

bool Pass::option_init_lock() {
    strcpy(m_.LockFileName, "initlock.bin");
    run.InitLock = 4;
    return true;
}

bool Pass::option_no_checksum() {
    m_.Check_Checksum = 0;
    return true;
}

bool Pass::option_help() {
    man();
    return false;
}

bool Pass::option_version() {
    PrintVersion(argv_[0]);
    return false;
}

bool Pass::option_speed() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no speed specified\n");
    for (const LineSpeed& s : kLineSpeeds) {
        if (!strcmp(value, s.word)) {
            m_.speed = s.index;
            return true;
        }
    }
    return refuse("Download aborted : unknown speed %s\n", value);
}

bool Pass::option_binary() {
    if (m_.Ram_Binary_Name[0])
        return refuse(
            "Download aborted : impossible to load a file in RAM and a file\n"
            "in FLASH at the same time");
    const char* name = take_value();
    if (!name) return refuse("Download aborted : no binary file specified\n");
    if (strlen(name) >= sizeof m_.Binary_Name)
        return refuse("Download aborted : file name too long %s\n", name);
    if (!job_file_there(name, false, "Download aborted : unknown file %s\n")) return false;
    strcpy(m_.Binary_Name, name);
    return true;
}

bool Pass::option_path() {
    const char* dir = take_value();
    if (!dir) return refuse("Download aborted : no path specified\n");
    // The directory as typed, one backslash, and the downloader file named
    // so far ("-InitLock" and "-Lock" after this point no longer change it).
    std::string built = std::string(dir) + "\\" + m_.LockFileName;
    if (!copy_fitting(m_.Downloader_Path, sizeof m_.Downloader_Path, built.c_str()))
        return refuse("Download aborted : path too long : %s\n", built.c_str());
    return job_file_there(m_.Downloader_Path, false,
                          "Download aborted : target file not found with path : %s\n");
}

bool Pass::option_parameter() {
    if (m_.Ram_Binary_Name[0])
        return refuse(
            "Download aborted : impossible to load a file in RAM and parameters\n"
            "in EEPROM at the same time");
    const char* next = peek_value();
    const DwlOptionRow* option = next ? find_option(next) : nullptr;
    bool named = next != nullptr && !(option && option->ends_parameter_name);

    if (named) {
        const char* name = take_value();
        // The run hands the name on in E2pFileName, which is smaller than
        // Parameter_Name.
        if (strlen(name) >= sizeof run.E2pFileName)
            return refuse("Download aborted : parameter file name too long %s\n", name);
        if (!job_file_there(name, true, "Download aborted : unknown parameter file %s\n"))
            return false;
        strcpy(m_.Parameter_Name, name);
        return true;
    }
    if (job_file(kParameterDefault1, true) == JobFile::Found) {
        strcpy(m_.Parameter_Name, kParameterDefault1);
    } else if (job_file(kParameterDefault2, true) == JobFile::Found) {
        strcpy(m_.Parameter_Name, kParameterDefault2);
    } else {
        m_.Parameter_Name[0] = 0;
        m_.Warning_Parameter = 1;
    }
    return true;
}

bool Pass::option_count() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no board number specified\n");
    long count = 0;
    // No digits at all is no count: refused, not read as 0 ("-C 0", a run
    // without modules, must be asked for).
    if (!scan_decimal(value, &count))
        return refuse("Download aborted : invalid board number %s\n", value);
    if (count > kMaxPorts) return refuse("Download aborted : Too many board %s\n", value);
    if (count < 0) return refuse("Download aborted : negative board number %s\n", value);
    run.NumberCom = static_cast<s8>(count);
    return read_port_file();
}

// "COM.CNF" for the NumberCom ports (ReadPortFile), with the downloader's
// messages.
bool Pass::read_port_file() {
    const PortFileReading r = ReadPortFile(run.NumberCom, run.ComBase);
    switch (r.file) {
        case PortFile::Read: return true;
        case PortFile::Missing: cprintf("File COM.CNF not found.\r\n"); return !r.refused;
        case PortFile::Unusable: return refuse(r.shown.c_str());
        case PortFile::Invalid: break;
    }
    cprintf("%s", r.shown.c_str());
    return refuse("Not a valid COM address.\r\n");
}

bool Pass::option_ram() {
    if (m_.Binary_Name[0] || m_.Parameter_Name[0])
        return refuse(
            "Download aborted : impossible to load a file in RAM and a file\n"
            "in FLASH or parameters in EEPROM at the same time");
    const char* name = take_value();
    if (!name) return refuse("Download aborted : no RAM binary file specified\n");
    if (strlen(name) >= sizeof m_.Ram_Binary_Name)
        return refuse("Download aborted : file name too long %s\n", name);
    if (!job_file_there(name, false, "Download aborted : unknown file %s\n")) return false;
    strcpy(m_.Ram_Binary_Name, name);
    return true;
}

bool Pass::option_memory() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no memory format specified\n");
    unsigned long long number = 0;
    if (scan_hex(value, &number)) run.MemoryCnf = static_cast<u16>(number);
    return true;
}

// "-L", "-GPIO" and "-Custom": a number wider than its field is refused,
// not cut to the field, which would program the module with another value
// than the one asked for. ("-M" sends only its low 8 bits whatever its
// width.) An argument that is no number leaves the value as it was.
bool Pass::option_locate() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no address specified\n");
    unsigned long long number = 0;
    if (scan_hex(value, &number)) {
        if (number > 0xFFFFFFFFull)
            return refuse("Download aborted : address too large %s\n", value);
        run.LocateAddress = static_cast<u32>(number);
    }
    if (run.LocateAddress & 0xFFFF)
        return refuse(
            "\n\n\n\n\n\nAddress must be a multiple of 0x10000 hex => 64 Ko flash sector size");
    return true;
}

bool Pass::option_gpio() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no GPIO value specified\n");
    unsigned long long number = 0;
    if (scan_hex(value, &number)) {
        if (number > 0xFFFF) return refuse("Download aborted : GPIO value too large %s\n", value);
        run.GPIO = static_cast<u16>(number);
    }
    return true;
}

bool Pass::option_lock() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no lock file specified\n");
    // The first white-space-delimited word; none leaves the name as it was.
    const char* start = skip_space(value);
    size_t n = 0;
    while (start[n] && !isspace(static_cast<unsigned char>(start[n]))) ++n;
    if (n >= sizeof m_.LockFileName)
        return refuse("Download aborted : lock file name too long %s\n", value);
    if (n > 0) {
        memcpy(m_.LockFileName, start, n);
        m_.LockFileName[n] = 0;
    }
    if (!strcmp(m_.LockFileName, "lock_015.bin") || !strcmp(m_.LockFileName, "Lock_015.bin") ||
        !strcmp(m_.LockFileName, "LOCK_015.BIN"))
        run.Custom = 15;
    run.InitLock = 4;
    return true;
}

bool Pass::option_custom() {
    const char* value = take_value();
    if (!value) return refuse("Download aborted : no custom number specified\n");
    long number = 0;
    if (scan_decimal(value, &number)) {
        if (number < 0 || number > 255)
            return refuse("Download aborted : custom number out of range %s\n", value);
        run.Custom = static_cast<u8>(number);
    }
    return true;
}

CmdLine Pass::final_tests() {
    if (!m_.Binary_Name[0] && !m_.Parameter_Name[0] && !m_.Ram_Binary_Name[0]) {
        man();
        if (m_.Warning_Parameter == 1) cprintf("\nNo parameter file found");
        cprintf("\nNo command to execute!\n");
        return CmdLine::End;
    }
    // The downloader carries flash and parameter jobs; a RAM job replaces it.
    if ((m_.Binary_Name[0] || m_.Parameter_Name[0]) &&
        job_file(m_.Downloader_Path, false) != JobFile::Found) {
        cprintf("Download aborted : file INITLOCK.BIN not found\n");
        return CmdLine::End;
    }
    return CmdLine::Run;
}

}  // namespace

std::vector<const char*> CommandLineOptionWords() {
    std::vector<const char*> words;
    for (const DwlOptionRow& o : kDwlOptions) words.push_back(o.word);
    return words;
}

std::string HelpText() {
    std::string text;
    for (const char* line : kHelpHead) text += std::string(line) + "\n";
    option_table::for_each_help_line(kDwlOptions,
                                     [&](const char* line) { text += std::string(line) + "\n"; });
    return text;
}

bool IsVersionRequest(int argc, char** argv) { return argc > 1 && !strcmp(argv[1], kVersionWord); }

void PrintVersion(const char* argv0) {
    const char* name = argv0 ? strrchr(argv0, '/') : nullptr;
    name = name ? name + 1 : argv0 && *argv0 ? argv0 : "dwl";
    cprintf("%s %s\n", name, DWL_VERSION);
}

void man() {
    platform::clrscr();
    for (const char* line : kHelpHead) cprintf("%s\n", line);
    option_table::for_each_help_line(kDwlOptions, [](const char* line) { cprintf("%s\n", line); });
}

CmdLine ReadCommandLine(int argc, char** argv, MainLocals& m) {
    s32 start = platform::bios_ticks();
    m = MainLocals{};
    m.StartTime = start;
    return Pass(argc, argv, m).read_all();
}
