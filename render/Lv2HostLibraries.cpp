// serd, sord and lilv, as JUCE carries them, for its LV2 hosting; on only in this library (see CMakeLists.txt).
#include <juce_audio_processors/juce_audio_processors_lv2_libs.cpp>
