#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The label a slider shows its value in; the slider makes it, so it is reached by type. */
inline juce::Label& valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return *box;

    ADD_FAILURE() << "the slider has no value box";
    static juce::Label none;
    return none;
}
