#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorCore, Smoke)
{
    TolvexAudioProcessor p;
    EXPECT_EQ (p.getName(), "Morvane Analog Flanger");
}
