// The help text dwl prints (for "-?", with no arguments, before some
// refusals), as it reads on the screen.
#pragma once
#include <string>

namespace testsupport {

// Holds the expected help screen as one string, for tests to compare with what the program prints.
// The adjacent literals are joined with nothing between them, so each one has to end with its own
// newline; without it two screen lines would run together. Spelling, column spacing, the blank
// second line and the newline after the last option are all part of the value, and a change to any
// character changes what an exact comparison accepts. Being inline, it can be included by several
// test sources without a duplicate definition.
inline const std::string kHelpText =
    "VELDRANE DOWNLOADER V1A19 (Kernel 3.x, 4, 5., Zenka 1.1 and 1.2)\n"
    "\n"
    "Options :\n"
    "-r SPEED          Serial link maximum speed. can be 1200, 2400, 4800, 9600,\n"
    "                  19200, 38400, 57600 or 115200 bauds. Default is 115200.\n"
    "-BIN file_name    binary file to be programmed into the FLASH. Must be used\n"
    "                  with the -PATH option.\n"
    "-PATH path        path of the downloader INITLOCK.BIN file. Default is\n"
    "                  current directory\n"
    "-e[file_name]     parameter file to be programmed into the EEPROM. Default\n"
    "                  is no EEPROM pogramming. if file_name is not specified,\n"
    "                  default are W.EEP and W.E2P in preference order.\n"
    "-C Com_Number     number of modules to download. Default is 1.\n"
    "-RAM file_name    binary file to be programmed into the RAM. Must not be\n"
    "                  used with the -BIN and the -e option.\n"
    "-CHK              computes and check the checksum of the binary file\n"
    "-M RAM size       Memory Format cf VLSI p.6.25.\n"
    "-L address        Locate the binary at address. Default address=0 Hex.\n"
    "-GPIO value       Active the corresponding GPIO (HEXA value)\n"
    "-Reset            Reset after download\n"
    "-EraseAll         Erase all the flash before download\n"
    "-EraseObj         Erase objects in flash\n"
    "-Custom NoCustom  Init the target with the correct custom\n"
    "-InitLock         Init Lock in E2P\n";

}  // namespace testsupport
