#pragma once

#include <atomic>

namespace kov::ui
{
/** The peak levels of the last audio block, written by the audio thread and polled by the meters. */
struct MeterLevels
{
    std::atomic<float> input { 0.0f };
    std::atomic<float> output { 0.0f };
};
} // namespace kov::ui
