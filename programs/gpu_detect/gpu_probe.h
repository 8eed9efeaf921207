#pragma once
// Finds an NVIDIA GPU through the driver's own libraries, loaded at run time
// (no CUDA headers or libraries at build time): the management library
// first, the driver API library second.

#include <optional>
#include <string>
#include <vector>

namespace qv::gpu {

struct GpuInfo {
    bool gpu_available = false;  // a GPU exists and this build can compute on it
    std::optional<std::string> gpu_name;
    std::optional<std::string> cuda_version;  // "12.2"
};

struct ProbeLibraries {
    std::vector<std::string> management{"libnvidia-ml.so.1", "libnvidia-ml.so"};
    std::vector<std::string> driver{"libcuda.so.1", "libcuda.so"};
};

// Whether the speech engine in this build has a GPU back end.
constexpr bool build_uses_gpu = false;

GpuInfo probe_gpu(const ProbeLibraries& libraries = {});

// {"gpu_available":…,"gpu_name":…,"cuda_version":…}
std::string gpu_info_json(const GpuInfo& info);

}  // namespace qv::gpu
