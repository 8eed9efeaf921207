/*
 * Asks two driver libraries in turn for the name of device 0 and the supported CUDA version, and
 * renders the answer as JSON. Each probe loads its library, looks up entry points by name and
 * gives nullopt as soon as a required step fails, which sends probe_gpu() on to the next one. The
 * function pointers are valid only while the probe's Library object lives, so nothing but copied
 * strings leaves a probe.
 */
#include "programs/gpu_detect/gpu_probe.h"

#include <dlfcn.h>

#include <nlohmann/json.hpp>

namespace qv::gpu {
namespace {

// Keeps the first name that loads and closes it on destruction. Copying is deleted because two
// owners would each close the same handle.
struct Library {
    void* handle = nullptr;
    explicit Library(const std::vector<std::string>& names) {
        for (const auto& name : names)
            if ((handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
    }
    ~Library() {
        if (handle) ::dlclose(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    template <class F>
    F symbol(const char* name) const {
        // A library that did not load and a symbol that is not there both give null, so callers
        // test only the pointers.
        return handle ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
    }
};

// Driver versions come as 1000 * major + 10 * minor.
std::string version_text(int v) { return std::to_string(v / 1000) + "." + std::to_string((v % 1000) / 10); }

std::optional<GpuInfo> probe_management(const std::vector<std::string>& names) {
    Library lib(names);
    using init_fn = int (*)();
    using count_fn = int (*)(unsigned*);
    using handle_fn = int (*)(unsigned, void**);
    using name_fn = int (*)(void*, char*, unsigned);
    using version_fn = int (*)(int*);
    auto init = lib.symbol<init_fn>("nvmlInit_v2");
    auto shutdown = lib.symbol<init_fn>("nvmlShutdown");
    auto count = lib.symbol<count_fn>("nvmlDeviceGetCount_v2");
    auto handle = lib.symbol<handle_fn>("nvmlDeviceGetHandleByIndex_v2");
    auto name = lib.symbol<name_fn>("nvmlDeviceGetName");
    auto version = lib.symbol<version_fn>("nvmlSystemGetCudaDriverVersion_v2");
    // The pointers are tested before init() is called through one of them. The version function is
    // left out of the test: without it the GPU is still reported, just with no CUDA version.
    if (!init || !shutdown || !count || !handle || !name || init() != 0) return std::nullopt;

    std::optional<GpuInfo> found;
    unsigned n = 0;
    void* device = nullptr;
    char text[96] = {};
    // The buffer starts zeroed and its last byte is never offered to the driver, so the name is
    // terminated even if the driver fills all 95 bytes.
    if (count(&n) == 0 && n > 0 && handle(0, &device) == 0 && name(device, text, sizeof text - 1) == 0) {
        found = GpuInfo{};
        found->gpu_name = std::string(text);
        // A driver value of 12020 becomes "12.2"; zero or a failed call leaves the field empty.
        if (int v = 0; version && version(&v) == 0 && v > 0) found->cuda_version = version_text(v);
    }
    // Reached on success and failure alike once init() has succeeded, and before lib unloads the
    // code it calls.
    shutdown();
    return found;
}

std::optional<GpuInfo> probe_driver(const std::vector<std::string>& names) {
    Library lib(names);
    using init_fn = int (*)(unsigned);
    using count_fn = int (*)(int*);
    using device_fn = int (*)(int*, int);
    using name_fn = int (*)(char*, int, int);
    using version_fn = int (*)(int*);
    auto init = lib.symbol<init_fn>("cuInit");
    auto count = lib.symbol<count_fn>("cuDeviceGetCount");
    auto device = lib.symbol<device_fn>("cuDeviceGet");
    auto name = lib.symbol<name_fn>("cuDeviceGetName");
    auto version = lib.symbol<version_fn>("cuDriverGetVersion");
    if (!init || !count || !device || !name || init(0) != 0) return std::nullopt;
    int n = 0, dev = 0;
    char text[96] = {};
    if (count(&n) != 0 || n <= 0 || device(&dev, 0) != 0 || name(text, sizeof text - 1, dev) != 0) return std::nullopt;
    GpuInfo info;
    info.gpu_name = std::string(text);
    if (int v = 0; version && version(&v) == 0 && v > 0) info.cuda_version = version_text(v);
    return info;
}

}  // namespace

GpuInfo probe_gpu(const ProbeLibraries& libraries) {
    auto found = probe_management(libraries.management);
    // Also tried when the management library loaded but reported no device.
    if (!found) found = probe_driver(libraries.driver);
    if (!found) return {};
    found->gpu_available = build_uses_gpu;
    return *found;
}

std::string gpu_info_json(const GpuInfo& info) {
    nlohmann::ordered_json doc;
    doc["gpu_available"] = info.gpu_available;
    // Both branches are spelled as JSON values because the conditional needs one common type. An
    // unknown field is written as null, so the key is still there for readers.
    doc["gpu_name"] = info.gpu_name ? nlohmann::ordered_json(*info.gpu_name) : nlohmann::ordered_json(nullptr);
    doc["cuda_version"] = info.cuda_version ? nlohmann::ordered_json(*info.cuda_version) : nlohmann::ordered_json(nullptr);
    // A driver may hand back a name that is not valid UTF-8.
    return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qv::gpu
