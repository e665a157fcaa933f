#pragma once
// The graph's audio output, and the one look per process at whether this
// machine has a sound device that answers.
//
// Nothing audio is loaded into the process until a file with sound needs
// it: playbin brings its audio sink out of NULL only for a file with an
// audio stream, and only then does the output choose what plays the sound.
#include <gst/gst.h>

#include "GstPtr.h"

namespace zentara::detail {

// A bin named "AudioOutput" for playbin's "audio-sink". When it is first
// brought up it holds nothing; before it prerolls it takes its one child:
// autoaudiosink where a device answers, otherwise a clock-synchronised
// fakesink, so that video still plays at its speed on a machine without
// sound. The child stays for the bin's lifetime (a second file plays
// through the same one).
GstRef<GstElement> makeAudioOutput();

// Starts the look for a device on a thread of its own (once per process;
// any thread): called as soon as a file shows an audio stream, so that the
// look runs beside the video's first frame.
void startAudioProbe();

} // namespace zentara::detail
