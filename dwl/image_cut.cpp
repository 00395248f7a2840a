// Whether the image transfer left data behind: the transfer stops at the
// end of the first recognised FLASH, which is right for an image padded
// with erased filler up to a bigger chip, and a silent loss otherwise.
#include "dwl/outcome/outcome.h"
#include "dwl/stage_common.h"
#include "platform/dosfile.h"

void NoteImageCut(const char* file, u32 sent) {
    platform::DosFile* image = platform::dos_fopen(file, "rb");
    if (!image) return;
    long length = image->length();
    bool data_left = false;
    if (length > static_cast<long>(sent) && image->seek(static_cast<long>(sent)) == 0) {
        u8 chunk[4096];
        size_t got;
        while (!data_left && (got = image->read(chunk, sizeof chunk)) > 0)
            for (size_t i = 0; i < got && !data_left; ++i) data_left = chunk[i] != 0xFF;
    }
    platform::dos_fclose(image);
    outcome.ImageDone = true;
    outcome.ImageLength = length > 0 ? static_cast<u32>(length) : 0;
    outcome.ImageSent = sent;
    outcome.ImageCut = data_left;
}
