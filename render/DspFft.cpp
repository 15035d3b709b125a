// juce_dsp's FFT alone: the spectrogram needs nothing else of juce_dsp, and linking the module would compile the
// JUCE modules it depends on a second time beside the shared code's.
#include <juce_dsp/juce_dsp.h>

#include <juce_dsp/frequency/juce_FFT.cpp>
