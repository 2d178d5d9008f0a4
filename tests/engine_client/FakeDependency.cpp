// A library the "missing dependency" fake engine needs and cannot find.
extern "C" __attribute__((visibility("default"))) int qora_fake_dependency(void) { return 1; }
