// gpu_detect: prints one JSON object about the GPU this machine offers the
// speech engine, and exits 0 whatever it finds.
#include <cstdio>

#include "programs/gpu_detect/gpu_probe.h"

int main() {
    std::printf("%s\n", qv::gpu::gpu_info_json(qv::gpu::probe_gpu()).c_str());
    return 0;
}
