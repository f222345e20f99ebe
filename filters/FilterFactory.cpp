#include "filters/FilterTopology.h"
#include "filters/CleanSVF.h"
#include "filters/SaturatedSVF.h"
#include "filters/SaturatedStageSVF.h"
#include "filters/UnifiedSVF.h"

std::unique_ptr<FilterTopology> createTopology (int type)
{
    switch ((unsigned int) type > 18u ? 0 : type)
    {
        case 1:  return std::make_unique<SaturatedSVF>();
        case 2:  return std::make_unique<SaturatedStageSVF>();
        case 3:  return std::make_unique<UnifiedSVF>();
        case 13: return std::make_unique<LinearSVF>();
        // Models not available in this build fall back to the default model.
        default: return std::make_unique<CleanSVF>();
    }
}
