// The other source of the compiler's fixture (see MacroFirst.cpp): compiles on its own and before MacroFirst.cpp.
int stepLimit (int step) { return step + 1; }
