// The program that the test programs' precompiled headers are made for
// (KW_TEST_PCH in KwModule.cmake); it is never run.
int main() { return 0; }
