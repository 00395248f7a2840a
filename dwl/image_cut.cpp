// Whether the image transfer left data behind: the transfer stops at the
// end of the first recognised FLASH, which is right for an image padded
// with erased filler up to a bigger chip, and a loss otherwise. Data past
// the chip's end fails the modules at the end of the run; data in its last
// 4 bytes, which the transfer leaves out by design, is only said.
#include "common/outcome/outcome.h"
#include "dwl/pc_dwl.h"
#include "dwl/stage_common.h"

void NoteImageCut(u32 sent) {
    const platform::FileSnapshot& image = xfer.Image;
    bool past_flash = !image.tail_erased;
    bool data_left = past_flash;
    for (size_t i = sent; i < image.head.size() && !data_left; ++i)
        data_left = static_cast<u8>(image.head[i]) != 0xFF;
    outcome.ImageDone = true;
    outcome.ImageLength = image.length > 0 ? static_cast<u32>(image.length) : 0;
    outcome.ImageSent = sent;
    outcome.ImageCut = data_left;
    outcome.ImagePastFlash = past_flash;
}
