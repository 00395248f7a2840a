// Helpers shared by the download stages: the framed record and the drop of
// every module when a file the stages send cannot be read.
#pragma once
#include "platform/types.h"

// Frames the n data bytes already at rec[1 .. n]: count byte at rec[0],
// check byte (n XOR every data byte) at rec[1 + n]. Returns n + 2, the
// record's length on the line. rec must hold n + 2 bytes.
s16 FrameRecord(u8* rec, u8 n);

// A file the modules need cannot be read: print why and mark every port
// failed, so that no module counts as served and the later stages skip
// them all.
void DropAllPorts(const char* reason, const char* file);

// The image transfer has ended after `sent` bytes of the image: notes the
// image's length and whether what was not sent holds data (a byte other
// than the erased filler 0xFF), so that the end of the run can say the
// modules hold only part of it.
void NoteImageCut(const char* file, u32 sent);
