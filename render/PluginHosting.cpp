// Compiled with JUCE_PLUGINHOST_VST3 and JUCE_PLUGINHOST_LV2 on, unlike the rest of the program: only the two
// formats' hosting classes are compiled here, so nothing else of juce_audio_processors exists twice and the
// plug-in's own code stays as the bundles have it.
#if ! (JUCE_PLUGINHOST_VST3 && JUCE_PLUGINHOST_LV2)
#error "render/CMakeLists.txt compiles this file with VST3 and LV2 hosting on"
#endif

// What juce_audio_processors.cpp sets up before the formats it compiles.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "render/PluginHosting.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/utsname.h>
#undef KeyPress

namespace juce
{
template <typename Callback>
void callOnMessageThread (Callback&& callback)
{
    if (MessageManager::getInstance()->existsAndIsLockedByCurrentThread())
    {
        callback();
        return;
    }

    WaitableEvent completionEvent;

    MessageManager::callAsync ([&callback, &completionEvent]
                               {
                                   callback();
                                   completionEvent.signal(); });

    completionEvent.wait();
}
} // namespace juce

// The formats use it without including it.
#include <juce_audio_processors/utilities/juce_FlagCache.h>

#include <juce_audio_processors/format_types/juce_LV2PluginFormat.cpp>
#include <juce_audio_processors/format_types/juce_VST3PluginFormat.cpp>

namespace kov::render
{
std::unique_ptr<juce::AudioPluginFormat> makeVst3Format() { return std::make_unique<juce::VST3PluginFormat>(); }
std::unique_ptr<juce::AudioPluginFormat> makeLv2Format() { return std::make_unique<juce::LV2PluginFormat>(); }

bool setLv2ControlValue (juce::AudioProcessorParameter& parameter, float value)
{
    // A host writes an LV2 control in the plug-in's own units; going through 0..1 would round them.
    if (auto* control = dynamic_cast<juce::lv2_host::LV2Parameter*> (&parameter))
    {
        control->setDenormalisedValue (value);
        return true;
    }

    return false;
}
} // namespace kov::render
