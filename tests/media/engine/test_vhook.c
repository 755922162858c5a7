/* A frame-hook module for the tests: fills the first plane with the value given as its
   argument (default 200) and counts its calls. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    int value;
    int calls;
} Context;

static int released = 0;

int Configure(void** ctxp, int argc, char** argv)
{
    Context* c = calloc(1, sizeof *c);
    c->value = argc > 1 ? atoi(argv[1]) : 200;
    if (c->value < 0) {
        free(c);
        return -1;
    }
    *ctxp = c;
    return 0;
}

void Process(void* ctx, uint8_t* data[4], int linesize[4], int pixelFormat, int width, int height,
             int64_t pts)
{
    (void)pixelFormat;
    (void)pts;
    Context* c = ctx;
    int value = c ? c->value : 200;
    for (int y = 0; y < height; ++y)
        memset(data[0] + (long)y * linesize[0], value, (size_t)width);
    if (c)
        c->calls++;
}

void Release(void* ctx)
{
    free(ctx);
    released++;
}

int test_vhook_released(void) { return released; }
