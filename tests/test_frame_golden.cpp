// Golden frames: the demo's frame composed headless (as the frame loop does,
// minus input and blit) at three screen sizes from five cameras, two frames
// each, compared by hash with values stored from the engine as first built.
// One hash covers every byte of the frame, the other the records the frame
// writes: camera-space and screen positions, turned normals, visible flags,
// the filed buckets and the cursor record. Any change to the drawing path
// must keep both.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "frame_cases.h"

namespace {

struct golden {
    uint64_t frame;    // hash of the frame's bytes before the clear
    uint64_t records;  // hash of the records after the drawing
};

// [size][camera][frame], sizes and cameras in the order of frame_cases.h.
// Printed by ZELK_PRINT_GOLDEN=1 build/test_frame_golden.
const golden GOLDEN[NUM_FRAME_SIZES][NUM_FRAME_CAMERAS][2] = {
#include "frame_golden.inc"
};

TEST(FrameGolden, EveryCaseKeepsItsFrameAndRecords)
{
    bool print = std::getenv("ZELK_PRINT_GOLDEN") != nullptr;
    for (int s = 0; s < NUM_FRAME_SIZES; s++) {
        frame_world fw;
        frame_world_up(&fw, FRAME_SIZES[s][0], FRAME_SIZES[s][1]);
        if (print)
            std::printf("{\n");
        for (int c = 0; c < NUM_FRAME_CAMERAS; c++) {
            frame_choose_camera(&fw, c);
            if (print)
                std::printf("    {");
            for (int f = 0; f < 2; f++) {
                compose_frame_steps_to_render(fw.st);
                uint64_t frame = hash_bitmap(fw.st->frame.bitmap);
                uint64_t records = hash_records(fw.st);
                clear_frame_buffer(&fw.st->frame);
                if (print)
                    std::printf("{0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull}%s", frame, records,
                                f == 0 ? ", " : "},\n");
                if (print)
                    continue;
                const golden &want = GOLDEN[s][c][f];
                EXPECT_EQ(frame, want.frame) << fw.w << "x" << fw.h << " "
                                             << FRAME_CAMERA_NAMES[c] << " frame " << f;
                EXPECT_EQ(records, want.records) << fw.w << "x" << fw.h << " "
                                                 << FRAME_CAMERA_NAMES[c] << " frame " << f;
            }
        }
        if (print)
            std::printf("},\n");
        frame_world_down(&fw);
    }
}

}  // namespace
