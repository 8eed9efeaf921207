/* Stands in for the driver's management library in the probe tests: one
   device named "Fake GPU 9000" on a driver for CUDA 12.2. */
#include <string.h>

int nvmlInit_v2(void) { return 0; }
int nvmlShutdown(void) { return 0; }
int nvmlDeviceGetCount_v2(unsigned* count) {
    *count = 1;
    return 0;
}
int nvmlDeviceGetHandleByIndex_v2(unsigned index, void** device) {
    static int the_device;
    if (index != 0) return 2;
    *device = &the_device;
    return 0;
}
int nvmlDeviceGetName(void* device, char* name, unsigned length) {
    (void)device;
    strncpy(name, "Fake GPU 9000", length);
    return 0;
}
int nvmlSystemGetCudaDriverVersion_v2(int* version) {
    *version = 12020;
    return 0;
}
