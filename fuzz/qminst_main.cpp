// qminst's main as QminstMain, so that the reading fuzzer runs the program's
// commands, their parsing and their exit codes in its own process.
#define main QminstMain
#include "qminst.cpp"
