#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <string>

/** Test helpers that every suite shares. */
namespace kov::test
{
/** The plug-in's own parameters, in the order the host lists them. */
inline constexpr std::array<const char*, 5> parameterIds { "rate", "depth", "feedback", "mix", "bypass" };

/** A colour as AARRGGBB, so a failing comparison prints something readable. */
inline std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

/** Closes an editor the way a host's wrapper does: the processor hears of it before the editor goes. */
struct EditorCloser
{
    void operator() (juce::AudioProcessorEditor* editor) const
    {
        if (editor != nullptr)
        {
            editor->processor.editorBeingDeleted (editor);
            delete editor;
        }
    }
};

using HostedEditor = std::unique_ptr<juce::AudioProcessorEditor, EditorCloser>;

/** Opens the editor the way a host does, through the processor, which then knows it as its active editor. */
inline HostedEditor openEditor (juce::AudioProcessor& processor) { return HostedEditor (processor.createEditorIfNeeded()); }
} // namespace kov::test
