// A source of the compiler's fixture (tools/check-unity-names.py --compile): on its own it compiles, and so does
// NameAfter.cpp, but where this one comes first in a batch its macro renames the other's function.
#define stepLimit 5

int firstStep() { return stepLimit; }
