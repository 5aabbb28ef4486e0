/* Raw ONNX Runtime over 81 upscaler tiles, for comparison with Harlum's photo_upscale: the same
 * library and model, 4 intra-op threads, every other option at its default, one run per tile of
 * [1, 3, T, T]. Usage: ort_tiles <libonnxruntime.so> <model.onnx> <T> <tiles>
 * Prints "<load seconds> <run seconds>". */
#include <dlfcn.h>
#include <onnxruntime_c_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static const OrtApi* api;

static void check(OrtStatus* s) {
    if (!s) return;
    fprintf(stderr, "%s\n", api->GetErrorMessage(s));
    exit(1);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) return 3;
    const OrtApiBase* (*get_base)(void) = (const OrtApiBase* (*)(void))dlsym(lib, "OrtGetApiBase");
    api = get_base()->GetApi(17);
    long T = atol(argv[3]);
    int tiles = atoi(argv[4]);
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
    size_t n = (size_t)3 * T * T;
    float* data = malloc(n * sizeof(float));
    int64_t shape[4] = {1, 3, T, T};
    double t2 = now();
    for (int k = 0; k < tiles; ++k) {
        for (size_t i = 0; i < n; ++i) data[i] = (float)((i * 7 + k * 13) % 256) / 255.0f;
        OrtValue* in = NULL;
        OrtValue* out = NULL;
        check(api->CreateTensorWithDataAsOrtValue(mem, data, n * sizeof(float), shape, 4, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &in));
        const char* ins[1] = {in_name};
        const char* outs[1] = {out_name};
        check(api->Run(session, NULL, ins, (const OrtValue* const*)&in, 1, outs, 1, &out));
        api->ReleaseValue(out);
        api->ReleaseValue(in);
    }
    double t3 = now();
    printf("%.3f %.3f\n", t1 - t0, t3 - t2);
    return 0;
}
