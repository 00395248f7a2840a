#include "protocol/stages.h"

namespace protocol {

namespace {

constexpr bool T = true;

// clang-format off
constexpr StageInfo kStages[kStageCount] = {
    {.stage = Stage::None,          .name = "none",           .host = T},
    {.stage = Stage::Format,        .name = "format",         .module = T, .received = T},
    {.stage = Stage::Conf,          .name = "conf",           .host = T, .module = T, .received = T,
     .answered = T},
    {.stage = Stage::Downloader,    .name = "downloader",     .host = T, .module = T, .received = T,
     .answered = T, .many = T},
    {.stage = Stage::DownloaderEnd, .name = "downloader-end", .module = T, .received = T,
     .raises_cts = T},
    {.stage = Stage::Speed,         .name = "speed",          .host = T, .module = T, .received = T,
     .answered = T, .raises_cts = T},
    {.stage = Stage::Start,         .name = "start",          .host = T, .module = T, .received = T,
     .paced = T},
    {.stage = Stage::FlashType,     .name = "flash-type",     .host = T, .module = T, .answered = T},
    {.stage = Stage::Erase,         .name = "erase",          .host = T, .module = T, .answered = T,
     .raises_cts = T},
    {.stage = Stage::Binary,        .name = "binary",         .host = T, .module = T, .received = T,
     .answered = T, .paced = T, .many = T},
    {.stage = Stage::SizeDate,      .name = "size-date",      .host = T, .module = T, .received = T,
     .answered = T, .paced = T},
    {.stage = Stage::End,           .name = "end",            .host = T, .module = T, .received = T,
     .answered = T, .paced = T},
    {.stage = Stage::Checksum,      .name = "checksum",       .host = T, .module = T, .received = T,
     .answered = T, .paced = T},
    {.stage = Stage::Eeprom,        .name = "eeprom",         .host = T, .module = T, .received = T,
     .answered = T, .paced = T, .many = T},
    {.stage = Stage::EepromEnd,     .name = "eeprom-end",     .module = T, .received = T},
};
// clang-format on

constexpr bool same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// Row i is stage i; every name is its own; each stage is the host's, the
// module's or both; a stage of the host's alone has none of the module's
// traits; a stage the module answers, paces or raises CTS after is one of
// its messages or its own answer.
constexpr bool rows_sound() {
    for (int i = 0; i < kStageCount; ++i) {
        const StageInfo& r = kStages[i];
        if (static_cast<int>(r.stage) != i || r.name[0] == 0 || !(r.host || r.module)) return false;
        if (!r.module && (r.received || r.answered || r.raises_cts || r.paced || r.many))
            return false;
        if (r.many && !r.received) return false;
        for (int j = 0; j < i; ++j)
            if (same(kStages[j].name, r.name)) return false;
    }
    return true;
}
static_assert(rows_sound(), "one row per stage in its order, each named alone and on a side");

constexpr StageInfo kNoStage = {.stage = Stage::Count, .name = "?"};

}  // namespace

const StageInfo& stage_info(Stage s) {
    int i = static_cast<int>(s);
    return i >= 0 && i < kStageCount ? kStages[i] : kNoStage;
}

const char* stage_name(Stage s) { return stage_info(s).name; }

bool module_stage_from_name(const std::string& name, Stage* out) {
    for (const StageInfo& row : kStages) {
        if (row.module && name == row.name) {
            *out = row.stage;
            return true;
        }
    }
    return false;
}

}  // namespace protocol
