#include "app/application.h"

#include <malloc.h>

int main(int argc, char **argv)
{
    // Blocks of 128 KiB and more (the stored list's text at start-up, say) are mapped apart and
    // go back to the system when freed. Left to itself, glibc raises that size to the largest
    // block freed so far, and the heap then keeps about as much freed memory for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    return app::runSchemora(argc, argv);
}
