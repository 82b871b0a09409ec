// A tiny loadable image for the bundle tests: one exported function and one exported datum.
extern "C" __attribute__((visibility("default"))) int klCfTestAnswer() {
    return 42;
}

extern "C" {
__attribute__((visibility("default"))) int klCfTestDatum = 7;
}

extern "C" int klCfTestHidden() {
    return 1;
}
