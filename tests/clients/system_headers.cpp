// A client translation unit that includes the system's <memory.h> and
// <string.h> beside zelk.h: none of the engine's own headers may stand in for
// them. Builds a cube without a screen and copies it with memcpy; prints the
// library's version.
#include <memory.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "zelk.h"

int main()
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    if (zelk_check_bitmap(nullptr) != ZELK_NOT_STARTED) {
        std::fprintf(stderr, "system_headers: the engine reports itself started before zelk_init\n");
        return 1;
    }
    polygon_model cube = {};
    create_cube(&cube, itofix(2), itofix(2), itofix(2), 0, 0, 0);
    vertex copy;
    memcpy(&copy, &cube.vertices[6], sizeof copy);
    int ok = copy.x == itofix(-1) && copy.y == itofix(1) && copy.z == itofix(-1) &&
             cube.sort_mode == SORT_TABLE_ORDER && cube.transform_mode == TRANSFORM_AND_PROJECT;
    free_polygon_model(&cube);
    if (!ok) {
        std::fprintf(stderr, "system_headers: the cube is not as built\n");
        return 1;
    }
    std::printf("%d.%d.%d\n", ZELK_VERSION_MAJOR, ZELK_VERSION_MINOR, ZELK_VERSION_PATCH);
    return 0;
}
