#include "controls/ModEditors.h"
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/CurveMod.h"

ADSRModUI::ADSRModUI (ADSRMod* m) : ModEditorBase (m) {}
ADSRMod* ADSRModUI::getADSR() const noexcept          { return dynamic_cast<ADSRMod*> (getMod()); }

SeqModUI::SeqModUI (SeqMod* m) : ModEditorBase (m) {}
SeqMod* SeqModUI::getSeq() const noexcept              { return dynamic_cast<SeqMod*> (getMod()); }

EnvFollModUI::EnvFollModUI (EnvFollMod* m) : ModEditorBase (m) {}
EnvFollMod* EnvFollModUI::getFollower() const noexcept { return dynamic_cast<EnvFollMod*> (getMod()); }

CurveModUI::CurveModUI (CurveMod* m) : ModEditorBase (m) {}
CurveMod* CurveModUI::getCurveMod() const noexcept     { return dynamic_cast<CurveMod*> (getMod()); }
