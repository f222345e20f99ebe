#pragma once
#include <juce_core/juce_core.h>

class ObjectWithParamArray;

/** What a parameter control shares with the others: the owner of its parameter (when set, the
    control's name follows the parameter's learner name) and a name. */
class ParamLinkableComponent
{
public:
    ObjectWithParamArray* paramOwner = nullptr;
    juce::String linkName { "noname" };
};
