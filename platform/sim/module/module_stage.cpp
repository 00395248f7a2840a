/*
 * Holds the one table of stage properties and the lookups into it, by enum value and by name.
 * stage_info indexes the table directly, so the row order is part of its contract and is checked
 * at compile time. A value outside the table gets a placeholder row instead of an out-of-range
 * read.
 */
#include "platform/sim/module/module_stage.h"

namespace modsim {

namespace {

constexpr bool T = true, F = false;

// clang-format off
constexpr StageInfo kStages[kStageCount] = {
    //                                    received answered raises_cts paced many
    {Stage::Format,        "format",         T,       F,       F,      F,   F},
    {Stage::Conf,          "conf",           T,       T,       F,      F,   F},
    {Stage::Downloader,    "downloader",     T,       T,       F,      F,   T},
    {Stage::DownloaderEnd, "downloader-end", T,       F,       T,      F,   F},
    {Stage::Speed,         "speed",          T,       T,       T,      F,   F},
    {Stage::Start,         "start",          T,       F,       F,      T,   F},
    {Stage::FlashType,     "flash-type",     F,       T,       F,      F,   F},
    {Stage::Erase,         "erase",          F,       T,       T,      F,   F},
    {Stage::Binary,        "binary",         T,       T,       F,      T,   T},
    {Stage::SizeDate,      "size-date",      T,       T,       F,      T,   F},
    {Stage::End,           "end",            T,       T,       F,      T,   F},
    {Stage::Checksum,      "checksum",       T,       T,       F,      T,   F},
    {Stage::Eeprom,        "eeprom",         T,       T,       F,      T,   T},
    {Stage::EepromEnd,     "eeprom-end",     T,       F,       F,      F,   F},
};
// clang-format on

constexpr bool rows_in_stage_order() {
    // A row left out fails too: the rows after it shift up, and the zeroed row at the end reads as
    // stage 0, Format, instead of 13.
    for (int i = 0; i < kStageCount; ++i)
        if (static_cast<int>(kStages[i].stage) != i) return false;
    return true;
}
static_assert(rows_in_stage_order(), "one row per stage, in the order of Stage");

constexpr StageInfo kNoStage = {Stage::Count, "?", F, F, F, F, F};

}  // namespace

const StageInfo& stage_info(Stage s) {
    int i = static_cast<int>(s);
    return i >= 0 && i < kStageCount ? kStages[i] : kNoStage;
}

const char* stage_name(Stage s) { return stage_info(s).name; }

bool stage_from_name(const std::string& name, Stage* out) {
    // Names must match exactly, case included. The placeholder "?" is not in the table, so it is
    // refused, and *out keeps its value when nothing matches.
    for (const StageInfo& row : kStages) {
        if (name == row.name) {
            *out = row.stage;
            return true;
        }
    }
    return false;
}

}  // namespace modsim
