// The unit that carries the precompiled GoogleTest headers every test executable reuses
// (tests/CMakeLists.txt); it holds no test.
