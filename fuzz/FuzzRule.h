#pragma once
#include <cstdio>
#include <cstdlib>

/*  A fuzz target's rule on what handling an input may leave behind. A broken rule names itself on the
    error output and aborts, so that libFuzzer keeps the input and the report says which rule it broke. */
[[noreturn]] inline void fuzzRuleBroken (const char* rule, const char* file, int line)
{
    std::fprintf (stderr, "fuzz rule broken at %s:%d: %s\n", file, line, rule);
    std::fflush (stderr);
    std::abort();
}

#define fuzzRequire(rule) ((rule) ? (void) 0 : fuzzRuleBroken (#rule, __FILE__, __LINE__))
