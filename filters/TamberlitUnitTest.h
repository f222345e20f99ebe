#pragma once

#include <juce_core/juce_core.h>

/** The engine's registered self-test ("Tamberlit", category "Kestrune"). Referencing it also makes sure the
    registering instance is linked into a program. */
juce::UnitTest& tamberlitUnitTest();
