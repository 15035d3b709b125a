/*
 * Holds the factory presets in a static list that is built on the first call and shared by every
 * caller after that. Each value is a real parameter value, and the processor converts it to 0..1
 * when it applies the preset.
 */
#include "plugin/Presets.h"

namespace Presets
{
const std::vector<Preset>& getFactoryPresets()
{
    static const std::vector<Preset> p {
        { "Jet", { { "rate", 0.3f }, { "depth", 3.0f }, { "feedback", 80.0f }, { "mix", 50.0f } } },
        { "Soft", { { "rate", 0.5f }, { "depth", 2.0f }, { "feedback", 40.0f }, { "mix", 40.0f } } },
        { "Metallic", { { "rate", 0.2f }, { "depth", 4.0f }, { "feedback", 90.0f }, { "mix", 55.0f } } },
        { "Fast", { { "rate", 2.5f }, { "depth", 2.0f }, { "feedback", 50.0f }, { "mix", 45.0f } } },
        { "Wide", { { "rate", 0.4f }, { "depth", 3.5f }, { "feedback", 60.0f }, { "mix", 50.0f } } },
    };

    return p;
}
} // namespace Presets
