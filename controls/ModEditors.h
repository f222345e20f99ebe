#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include "params/AutoMod.h"

class ADSRMod;
class SeqMod;
class EnvFollMod;
class CurveMod;

/** Editor of one modulator. It keeps its modulator alive for as long as it exists. */
class ModEditorBase : public juce::Component
{
public:
    explicit ModEditorBase (AutoMod* modToEdit) : mod (modToEdit) {}
    AutoMod* getMod() const noexcept   { return mod.get(); }

private:
    AutoMod::Ptr mod;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModEditorBase)
};

/** Editor of an empty modulator slot. */
class BlankModUI : public ModEditorBase
{
public:
    explicit BlankModUI (AutoMod::Ptr modToEdit) : ModEditorBase (modToEdit.get()) {}
};

class ADSRModUI : public ModEditorBase
{
public:
    explicit ADSRModUI (ADSRMod* modToEdit);
    ADSRMod* getADSR() const noexcept;
};

class SeqModUI : public ModEditorBase
{
public:
    explicit SeqModUI (SeqMod* modToEdit);
    SeqMod* getSeq() const noexcept;
};

class EnvFollModUI : public ModEditorBase
{
public:
    explicit EnvFollModUI (EnvFollMod* modToEdit);
    EnvFollMod* getFollower() const noexcept;
};

class CurveModUI : public ModEditorBase
{
public:
    explicit CurveModUI (CurveMod* modToEdit);
    CurveMod* getCurveMod() const noexcept;
};
