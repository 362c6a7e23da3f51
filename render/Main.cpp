// zi-render: runs the plug-in's processor over audio files, block by block, as a host would.

#include "Batch.h"
#include "Cleanup.h"
#include "Error.h"
#include "Options.h"
#include "Render.h"
#include "Report.h"

#include <cstdio>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    using namespace render;

    cleanup::holdStandardDescriptors();
    cleanup::install();
    console::begin();

    try
    {
        const auto command = parse (std::vector<std::string> (argv + 1, argv + argc));
        switch (command.kind)
        {
            case Command::Kind::help:
                console::reportLine (helpText(), false);
                return kDone;
            case Command::Kind::version:
                console::reportLine (std::string ("zi-render ") + ZI_VERSION, false);
                return kDone;
            case Command::Kind::listPresets:
                console::reportLine (presetList (command.options.json), false);
                return kDone;
            case Command::Kind::run:
                break;
        }
        return command.options.isBatch() ? runBatch (command.options) : renderFile (command.options, false);
    }
    catch (const Error& e)
    {
        console::error (e.what());
        return e.status;
    }
    // Anything else is this program's own fault: still one line, and the temporary files are gone
    // with the objects that held them.
    catch (const std::exception& e)
    {
        console::error (std::string ("internal error: ") + e.what());
        return kFailed;
    }
    catch (...)
    {
        console::error ("internal error");
        return kFailed;
    }
}
