// A module with nothing in it but the version record the build adds.
extern "C" __attribute__((visibility("default"))) int tvlx_stamped_module_anchor() { return 1; }
