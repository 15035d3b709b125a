// Paints the plug-in's window into a PNG, for the README: kov_render_editor <out.png>
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    // Exactly one argument, the output path; exit code 2 marks wrong usage and 1 a failed write.
    if (argc != 2)
    {
        std::cerr << "usage: kov_render_editor <out.png>\n";
        return 2;
    }

    // Starts JUCE's GUI support for the whole run, which building the editor and taking the
    // snapshot depend on.
    juce::ScopedJuceInitialiser_GUI juce;

    FlangerProcessor processor;
    processor.setCurrentProgram (2);

    // Meters as they would stand a moment into a loud passage.
    processor.levels.input.store (0.35f);
    processor.levels.output.store (0.8f);

    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());

    // Meters only take up stored levels on a timer tick, so one tick per meter puts the levels
    // above on screen before the snapshot.
    for (auto* child : editor->getChildren())
        if (auto* meter = dynamic_cast<kov::ui::MeterComponent*> (child))
            meter->timerCallback();

    // A scale of 2.0 renders the image at twice the editor's size.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 2.0f);

    const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // FileOutputStream writes at the end of an existing file, so the old file is removed first to
    // keep stale bytes out of the PNG.
    out.deleteFile();
    juce::FileOutputStream stream (out);

    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << out.getFullPathName() << "\n";
        return 1;
    }

    std::cout << "wrote " << out.getFullPathName() << "\n";
    return 0;
}
