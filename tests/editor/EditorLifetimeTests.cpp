// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's lifetime against a host that keeps automating.

#include "EditorTestSupport.h"

#include <atomic>
#include <thread>

using namespace editortest;

class EditorLifetimeTest : public EditorFixture
{
};

// Closing the window while the host automates every parameter from another
// thread: no attachment may outlive its control or call into a dead editor.
TEST_F (EditorLifetimeTest, SurvivesClosingWhileAnotherThreadAutomates)
{
    std::atomic<bool> running { true };
    std::thread host ([this, &running]
    {
        auto params = processor->getParameters();
        juce::Random random (7);

        while (running.load())
            for (auto* p : params)
                p->setValueNotifyingHost (random.nextFloat());
    });

    for (int round = 0; round < 8; ++round)
    {
        openEditor (round % 2 == 0);
        pump (30 + 10 * round);
        closeEditor();
        pump (round % 3 == 0 ? 0 : 15);
    }

    running = false;
    host.join();
    pump (50);

    // The processor and a new editor still work.
    setParameter (syncID, 1.0f);
    openEditor();
    expectSyncShown (true, "after the stress");
}
