// pc_dwl: the command line, the download run and its stages, the download
// protocol stages, the symbol file analysis and the line reader.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/config/line_reader.h"
#include "common/config/port_file.h"
#include "common/config/run_config.h"
#include "common/option_kinds.h"
#include "platform/dosfile.h"
#include "platform/types.h"

using platform::DosFile;

// The locals of main that the command line fills and the run reads.
struct MainLocals {
    s16 speed = kDefaultSpeedIndex;
    char Binary_Name[256] = {};
    char Ram_Binary_Name[256] = {};
    char Parameter_Name[256] = {};
    char LockFileName[256] = "dwltgt.bin";
    char Downloader_Path[266] = "dwltgt.bin";
    s8 Check_Checksum = 1;
    s8 Warning_Parameter = 0;
    s8 Ind_Cmd_Line = 1;
    s32 StartTime = 0;
};

// State of the image transfer (module globals of pc_dwl).
struct TransferState {
    u32 Address = 0;
    u32 LastAddress = 0;
    u8 GlobChkSum[4] = {};
    u8 IndGlobChkSum = 0;
    // The image as Send_Binary read it, once: Send_Size_Date takes its
    // length and date from the same read.
    bool ImageTaken = false;
    platform::FileSnapshot Image;
};
extern TransferState xfer;

// Every pc_dwl, pc_uart, pc_kbhdl, pc_eepro global back to its start value.
void reset_all_state();

// ---- command line (first phase of main) ----
enum class CmdLine { Run, End };
// Reads the arguments; CmdLine::End means the program ends with exit
// status 0 (a refusal, the help text, or no job).
CmdLine ReadCommandLine(int argc, char** argv, MainLocals& m);
void man();
// The words the command line takes as options (the help text leaves some
// out), for the manual's tests; and the help text man prints, as it reads
// after the clear. Both from the table of options (dwl/option_table.h).
std::vector<const char*> CommandLineOptionWords();
std::string HelpText();
// kVersionWord (common/option_kinds.h) as the first argument is answered before
// the folder is taken, so that it neither waits for another run nor removes
// that run's "Exit.trc".
bool IsVersionRequest(int argc, char** argv);
void PrintVersion(const char* argv0);

// The ports the run configuration names: the UART base of ports 0 ..
// count-1, count read as run_port_count() reads it.
struct RunPorts {
    const u16* bases;
    int count;
    bool paced = false;  // the job needs the modules' CTS pacing (a flash or parameter job)
};

// The program: the command line, then the run. Returns the exit status.
// before_run, when given, is called once the command line is accepted and
// before the run touches a port, so that the platform can attach the
// devices of those ports. It returns "" to go on, or why those ports
// cannot be attached: the run is then refused like a refused command line
// (nothing sent or traced, no "Exit.trc", status 0), with the reason in
// *refusal for the caller to report.
using BeforeRun = std::function<std::string(const RunPorts& ports)>;
int dwl_main(int argc, char** argv, const BeforeRun& before_run = nullptr,
             std::string* refusal = nullptr);

// ---- the run (after the command line) ----
int RunDownload(MainLocals& m);
void Wait(double Secondes);

// ---- download protocol stages ----
void Send_Conf(s8 speed);
void Send_Downloader(s8 speed, const char* File_Name);
void Send_Speed(s8 speed);
void Send_Start(s8 speed, s8 Command);
void Rec_Type_Flash();
void Send_Binary(const char* file, u32 LastAddress);
void Send_Size_Date(const char* file, DosFile* Trc);
void Send_End();
void Send_Checksum(s8 NumberCom);
s32 Analyse_Symbol_File(DosFile* Trc);

// ---- line reader: common/config/line_reader.h ----
