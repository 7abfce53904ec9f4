// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A host's play head, playing at a fixed tempo; or reporting a position
// without a tempo, or no position at all. (morvane-render has a play head of
// its own: it is part of the product, and these tests check it.)
struct FixedPlayHead final : juce::AudioPlayHead
{
    enum class Mode
    {
        tempo,
        noTempo,
        noPosition
    };

    FixedPlayHead() = default;
    explicit FixedPlayHead (double bpmToReport) : bpm (bpmToReport) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (mode == Mode::noPosition)
            return {};

        PositionInfo info;
        if (mode == Mode::tempo)
            info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    Mode mode = Mode::tempo;
    double bpm = 120.0;
};
