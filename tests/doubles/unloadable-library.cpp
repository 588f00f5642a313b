// The library of tests/doubles/unloadable.cpp.
__attribute__((visibility("default"))) int zunaUnloadableAnswer() {
    return 0;
}
