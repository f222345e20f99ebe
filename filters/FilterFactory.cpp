/*
 * Maps a model number to a freshly allocated filter behind the FilterTopology interface and hands
 * ownership to the caller. Since each call allocates, a model being reused on the audio thread
 * goes through restoreInitialState instead.
 */
#include "filters/FilterTopology.h"
#include "filters/CleanSVF.h"
#include "filters/SaturatedSVF.h"
#include "filters/SaturatedStageSVF.h"
#include "filters/UnifiedSVF.h"
#include "filters/MirrorSVF.h"
#include "filters/MorphFilter.h"
#include "filters/OberheimFilter.h"
#include "filters/Korg35Filter.h"
#include "filters/BiquadFilter.h"
#include "filters/SallenKeyFilter.h"
#include "filters/MultiPeakFilter.h"
#include "filters/CombResonator.h"
#include "filters/LadderFilter.h"
#include "filters/FormantFilter.h"

std::unique_ptr<FilterTopology> createTopology (int type)
{
    // The cast turns a negative number into a huge one, so a single comparison catches both ends:
    // -1 becomes 4294967295, exceeds 18 and is replaced by 0, which lands in the default case. A
    // new case 19 stays unreachable until this bound is raised.
    switch ((unsigned int) type > 18u ? 0 : type)
    {
        case 1:  return std::make_unique<SaturatedSVF>();
        case 2:  return std::make_unique<SaturatedStageSVF>();
        case 3:  return std::make_unique<UnifiedSVF>();
        case 4:  return std::make_unique<OberheimFilter>();
        case 5:  return std::make_unique<Korg35Filter>();
        case 6:  return std::make_unique<BiquadFilter>();
        case 7:  return std::make_unique<SallenKeyFilter>();
        case 8:  return std::make_unique<MultiPeakFilter>();
        case 9:  return std::make_unique<CombResonator>();
        case 10: return std::make_unique<AdvancedComb>();
        case 11: return std::make_unique<LadderFilter>();
        case 12: return std::make_unique<ModernLadderFilter>();
        case 13: return std::make_unique<LinearSVF>();
        case 14: return std::make_unique<MetamorphFilter>();
        case 15: return std::make_unique<FormantFilter>();
        case 16: return std::make_unique<MirrorSVF>();
        case 17: return std::make_unique<SkewedMirror>();
        case 18: return std::make_unique<MorphFilter>();
        default: return std::make_unique<CleanSVF>();
    }
}
