// The processor running on an audio thread while its window is open, refreshed and painted on the
// message thread, and a learn analysis comes and goes: built with ThreadSanitizer, any report fails.

#include "Source/Processor.h"
#include "qv/ScaledEditor.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

int main()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::String summary;
    int frame = 0;
    {
        CompProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        // The window as hosts receive it: the product's window inside the scaled shell.
        auto window = std::make_unique<qv::ScaledEditor> (processor, processor.createEditor());

        std::atomic<bool> running { true };
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            long n = 0;
            while (running.load())
            {
                for (int i = 0; i < 256; ++i, ++n)
                {
                    const float v = 0.8f * (float) std::sin ((double) n * 0.031) * (float) ((n / 12000) % 2);
                    buffer.setSample (0, i, v);
                    buffer.setSample (1, i, -v);
                }
                processor.processBlock (buffer, midi);
            }
        });

        // Message thread: timers (editor refresh, graph, learn analysis) run in the dispatch loop; the
        // window is painted as a host would, and the user switches learn and the style now and then.
        auto* learn = processor.apvts.getParameter ("learn");
        auto* style = processor.apvts.getParameter ("style");
        const auto end = juce::Time::getMillisecondCounter() + 6500;
        while (juce::Time::getMillisecondCounter() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            window->createComponentSnapshot (window->getLocalBounds());
            if (++frame % 10 == 1)
                learn->setValueNotifyingHost (1.0f);
            if (frame % 3 == 0)
                style->setValueNotifyingHost ((float) ((frame / 3) % 4) / 3.0f);
            if (frame % 25 == 0)
                window->scaleButton.triggerClick();
        }

        running = false;
        audio.join();
        window.reset();
        summary = processor.learnText;
    }

    std::printf ("ran %d frames; learn text: %s\n", frame, summary.toRawUTF8());
    return summary.isEmpty() ? 1 : 0; // at least one analysis must have completed
}
