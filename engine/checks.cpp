// Checks of the drawing calls' inputs for client programs: whether a bitmap
// can be drawn into, and the sentence for each result of the drawing calls.
#include "zelk.h"

#include "checks.h"

int zelk_check_bitmap(BITMAP *bmp)
{
    return drawing_target_result(bmp);
}

const char *zelk_result_text(int result)
{
    switch (result) {
    case ZELK_OK:
        return "drawn";
    case ZELK_NOT_STARTED:
        return "the engine is not started (zelk_init has not run, or zelk_exit ran since)";
    case ZELK_NO_BITMAP:
        return "no bitmap (a null pointer) to draw into";
    case ZELK_NOT_8_BIT:
        return "the bitmap is not 8-bit (the engine draws palette indices)";
    case ZELK_NOT_MEMORY_BITMAP:
        return "the bitmap is the screen, a video or a system bitmap (draw into a memory bitmap and "
               "blit it)";
    case ZELK_BAD_RECORD:
        return "no model, polygon or frame buffer (a null pointer, or its tables or arrays were never "
               "created or are freed)";
    default:
        return "unknown result";
    }
}
