// Helpers shared by the download stages: the framed record and the drop of
// every module when a file the stages send cannot be read.
#pragma once
#include "common/outcome/outcome.h"
#include "platform/dosfile.h"
#include "platform/types.h"

// Frames the n data bytes already at rec[1 .. n] (protocol::frame_record):
// count byte at rec[0], check byte at rec[1 + n]. Returns n + 2, the
// record's length on the line. rec must hold n + 2 bytes.
s16 FrameRecord(u8* rec, u8 n);

// A file the modules need cannot be read: print why and mark every port
// failed, so that no module counts as served and the later stages skip
// them all.
void DropAllPorts(const char* reason, const char* file);

// Reads a file the modules are to get once, before its first byte is sent
// (its first `keep` bytes kept), so that every record, the size/date record
// and the checksum come from one version of it. False, with every module
// dropped and the reason printed, when it cannot be read.
// The read is noted for the report as the job's file `role`.
bool TakeFile(const char* file, size_t keep, platform::FileSnapshot* out, JobFile role);

// The image transfer has ended after `sent` bytes of the image (xfer.Image):
// notes the image's length, whether what was not sent holds data (a byte
// other than the erased filler 0xFF) and whether such data lies past the
// FLASH the transfer was fixed for, which fails the modules at the end.
void NoteImageCut(u32 sent);

// Where a stage that sends a file in framed, answered records stands, for
// the operator's status line: done of total bytes sent at the line's baud.
void ReportSent(const char* stage, long done, long total, u32 baud, u32 record_bytes);
// The modules still in the run are erasing their FLASH, for the status
// line: it counts the time the erasure takes until the image starts.
void ReportErasing();
