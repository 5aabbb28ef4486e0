/* The upscale bench's peer: what photo_upscale does, written plainly on ONNX Runtime and libpng.
 * It reads the RGB PNG, cuts it into tiles of T with the same overlap (16, or 4 below 64) and
 * edge repetition, runs each [1, 3, T, T] tile with 4 intra-op threads (every other option at its
 * default), places each tile's centre in the 4x picture and writes it as an 8-bit RGB PNG with
 * zlib level 1 and no row filter, as Harlum writes it.
 * Usage: ort_tiles <libonnxruntime.so> <model.onnx> <T> <in.png> <out.png>
 * Prints "<session load seconds> <read, tiles and write seconds> <tiles>". */
#include <dlfcn.h>
#include <onnxruntime_c_api.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Set once in main before the first check(), which needs it to fetch the error text. */
static const OrtApi* api;

static void check(OrtStatus* s) {
    if (!s) return;
    fprintf(stderr, "%s\n", api->GetErrorMessage(s));
    exit(1);
}

/* Seconds on a clock that setting the system time does not move; only differences between two
   calls mean anything. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static long clampl(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

/* Answers a malloc'd buffer of 3 bytes a pixel, rows packed without padding, which the caller
   owns; its size goes out through `w` and `h`. */
static uint8_t* read_rgb(const char* path, long* w, long* h) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) exit(4);
    /* Set between the two read calls: the first has filled in the file's own format, and the
       second converts to the one asked for here. */
    image.format = PNG_FORMAT_RGB;
    uint8_t* pixels = malloc(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, NULL, pixels, 0, NULL)) exit(4);
    *w = image.width, *h = image.height;
    return pixels;
}

static void write_rgb(const char* path, const uint8_t* pixels, long w, long h) {
    FILE* f = fopen(path, "wb");
    if (!f) exit(5);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    /* With no error handlers given above, libpng reports a failure by jumping back here, so this
       must come before the calls that write. */
    if (setjmp(png_jmpbuf(png))) exit(5);
    png_init_io(png, f);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (long y = 0; y < h; ++y) png_write_row(png, (png_const_bytep)(pixels + (size_t)y * w * 3));
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) return 3;
    const OrtApiBase* (*get_base)(void) = (const OrtApiBase* (*)(void))dlsym(lib, "OrtGetApiBase");
    api = get_base()->GetApi(17);
    long T = atol(argv[3]);
    long O = T >= 64 ? 16 : 4;
    /* The step between tiles is also the size of the centre kept from each: T = 128 gives 128 - 2
       * 16 = 96, T = 32 gives 32 - 2 * 4 = 24. The floor of 8 keeps the loops below moving forward
       when the overlap would eat the whole tile. */
    long S = T - 2 * O < 8 ? 8 : T - 2 * O;
    OrtEnv* env;
    check(api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env));
    double t0 = now();
    OrtSessionOptions* opts;
    check(api->CreateSessionOptions(&opts));
    check(api->SetIntraOpNumThreads(opts, 4));
    OrtSession* session;
    check(api->CreateSession(env, argv[2], opts, &session));
    double t1 = now();
    OrtAllocator* alloc;
    check(api->GetAllocatorWithDefaultOptions(&alloc));
    char *in_name, *out_name;
    check(api->SessionGetInputName(session, 0, alloc, &in_name));
    check(api->SessionGetOutputName(session, 0, alloc, &out_name));
    OrtMemoryInfo* mem;
    check(api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &mem));

    /* The second timing starts here, so looking up the names falls in neither figure, while
       decoding and encoding the PNGs count in this one. */
    double t2 = now();
    long W, H;
    uint8_t* src = read_rgb(argv[4], &W, &H);
    long OW4 = 4 * W, OH4 = 4 * H;
    uint8_t* dst = calloc((size_t)OW4 * OH4 * 3, 1);
    size_t n = (size_t)3 * T * T;
    float* data = malloc(n * sizeof(float));
    int64_t shape[4] = {1, 3, T, T};
    int tiles = 0;
    for (long ty = 0; ty < H; ty += S) {
        for (long tx = 0; tx < W; tx += S) {
            for (long i = 0; i < T; ++i) {
                /* The tile starts O pixels before its centre, and clamping repeats the picture's
                   edge: with ty = 0 and O = 16, rows 0 to 16 of the tile all read source row 0. */
                const uint8_t* row = src + (size_t)clampl(ty - O + i, 0, H - 1) * W * 3;
                for (long j = 0; j < T; ++j) {
                    const uint8_t* p = row + clampl(tx - O + j, 0, W - 1) * 3;
                    /* Turns interleaved RGB bytes into three whole planes, red first, scaled to
                       0..1. */
                    for (int c = 0; c < 3; ++c) data[(size_t)c * T * T + i * T + j] = p[c] / 255.0f;
                }
            }
            OrtValue* in = NULL;
            OrtValue* out = NULL;
            /* The tensor borrows `data` rather than copying it; the buffer is refilled for the
               next tile only after this one's value is released. */
            check(api->CreateTensorWithDataAsOrtValue(mem, data, n * sizeof(float), shape, 4,
                                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in));
            const char* ins[1] = {in_name};
            const char* outs[1] = {out_name};
            check(api->Run(session, NULL, ins, (const OrtValue* const*)&in, 1, outs, 1, &out));
            OrtTensorTypeAndShapeInfo* info;
            check(api->GetTensorTypeAndShape(out, &info));
            int64_t dims[4] = {0};
            check(api->GetDimensions(info, dims, 4));
            api->ReleaseTensorTypeAndShapeInfo(info);
            /* The output is read as [1, 3, height, width], like the input. */
            long OH = dims[2], OW = dims[3];
            float* o;
            check(api->GetTensorMutableData(out, (void**)&o));
            /* The scale comes from the model's output: 512 columns for T = 128 give 4. */
            long k = OW / T < 1 ? 1 : OW / T;
            /* The last column and row of tiles keep only what is left of the picture: W = 200 with
               S = 96 puts the third tile at 192, and it keeps 8 columns. */
            long cw = W - tx < S ? W - tx : S, ch = H - ty < S ? H - ty : S;
            for (long a = 0; a < ch * k; ++a) {
                /* Skips the scaled overlap in the tile and finds the row in the picture. With k =
                   4, O = 16, S = 96 and ty = 96, tile rows 64 to 447 land on 384 to 767, right
                   after the 0 to 383 of the tile above, so centres meet without blending. */
                long sy = k * O + a, dy = k * ty + a;
                /* Keeps both the read and the write inside their buffers when the model's output
                   size or scale differs from the 4x the picture was sized for. */
                if (sy >= OH || dy >= OH4) continue;
                for (long b = 0; b < cw * k; ++b) {
                    long sx = k * O + b, dx = k * tx + b;
                    if (sx >= OW || dx >= OW4) continue;
                    uint8_t* q = dst + ((size_t)dy * OW4 + dx) * 3;
                    for (int c = 0; c < 3; ++c) {
                        float v = o[(size_t)c * OH * OW + sy * OW + sx];
                        /* Clamped first, as converting a float outside a byte's range is undefined
                           in C; the conversion then drops the fraction, so 0.5 becomes 127. */
                        v = v < 0 ? 0 : v > 1 ? 1 : v;
                        q[c] = (uint8_t)(v * 255.0f);
                    }
                }
            }
            api->ReleaseValue(out);
            api->ReleaseValue(in);
            ++tiles;
        }
    }
    write_rgb(argv[5], dst, OW4, OH4);
    double t3 = now();
    printf("%.3f %.3f %d\n", t1 - t0, t3 - t2, tiles);
    return 0;
}
