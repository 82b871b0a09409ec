// A module with one exported function that answers an address inside the module.
extern "C" __attribute__((visibility("default"))) const void* kelvarineProbeAddress() {
    return reinterpret_cast<const void*>(&kelvarineProbeAddress);
}
